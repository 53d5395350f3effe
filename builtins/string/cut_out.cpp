// CutOut: the elements of a list from index start to index end inclusive.
#include "builtins/registry/support.h"
#include "builtins/string/registrars.h"
#include "builtins/string/text.h"

// Walks the list once, consing the wanted elements newest first and reversing them at the end, so
// the input list stays as it was.
QN_NATIVE(qn_CutOut) {
  qn_sexp* list = item(form, 1);
  std::int64_t start64 = 0, end64 = 0;
  if (get_type(list) != SEXP_PAIR || !integer_arg(item(form, 2), &start64) || !integer_arg(item(form, 3), &end64))
    return error_at(form, kErrTypeMismatch, "CutOut", nullptr);
  std::int32_t start = static_cast<std::int32_t>(start64);
  std::int32_t end = static_cast<std::int32_t>(end64);
  if (start > end) return error_at(form, kErrInvalidParameter, "CutOut", nullptr);
  // Clamped after the order check, so -2 to 1 gives elements 0 and 1.
  if (start < 0) start = 0;
  GcScope scope("CutOut");
  qn_sexp* reversed = nullptr;
  std::int32_t index = 0;
  // An end past the list stops at its last element, and a start past it collects nothing.
  for (qn_sexp* p = list; get_type(p) == SEXP_PAIR && index <= end; p = as_pair(p)->cdr, ++index)
    if (index >= start) reversed = cons(as_pair(p)->car, reversed);
  return scope.keep(reverse(reversed));
}

void init_CutOut(qnisp_env* env) { register_native(env, "CutOut", &qn_CutOut, 1, nullptr, 4, 4); }
