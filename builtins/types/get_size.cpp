// GetSize: characters of texts, 8 for numbers, bytes of raw values, and
// the sum over a list's elements (and a tail that is not the empty list).
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

#include <vector>

namespace {

std::int64_t own_size(qn_sexp* value) {
  switch (get_type(value)) {
    case SEXP_SYMBOL:
      return l_strlen(as_symbol(value)->name);
    case SEXP_STRING:
      return l_strlen(as_string(value)->text);
    case SEXP_INTEGER:
    case SEXP_FLOATING:
      return 8;
    case SEXP_RAW:
      return as_raw(value)->length;
    default:
      return 0;
  }
}

// Walks the list with a stack of its own, so any depth is measured.
std::int64_t get_size(qn_sexp* value) {
  std::int64_t total = 0;
  std::vector<qn_sexp*> pending{value};
  while (!pending.empty()) {
    qn_sexp* v = pending.back();
    pending.pop_back();
    if (get_type(v) != SEXP_PAIR) {
      total += own_size(v);
      continue;
    }
    for (; get_type(v) == SEXP_PAIR; v = as_pair(v)->cdr) pending.push_back(as_pair(v)->car);
    if (v != nullptr) pending.push_back(v);  // an improper tail
  }
  return total;
}

}  // namespace

QN_NATIVE(qn_GetSize) { return get_integer(get_size(item(form, 1)), nullptr); }

void init_GetSize(qnisp_env* env) { register_native(env, "GetSize", &qn_GetSize, 1, nullptr, 2, 2); }
