// DivideString: a string split at every occurrence of a separator, or a
// list of strings each split in its place.
#include "builtins/registry/support.h"
#include "builtins/string/registrars.h"
#include "builtins/string/text.h"

#include <cwchar>

namespace {

// Splits texts with the C library's wide-character search, which needs l_char to be laid out like
// wchar_t. The builtin checks the separator, then divide_value recurses through nested lists and
// hands each string to divide, so the result keeps the nesting with a list of pieces in each
// string's place. An element of a wrong type becomes an error value at its own position, and its
// neighbours are still split.
const wchar_t* wide(const l_char* text) { return reinterpret_cast<const wchar_t*>(text); }

// n occurrences give n + 1 pieces. An empty separator occurs nowhere, so
// the string comes back whole as the only piece.
qn_sexp* divide(const l_char* text, const l_char* separator) {
  GcScope scope("DivideString");
  qn_sexp* reversed = nullptr;
  std::size_t step = std::wcslen(wide(separator));
  const l_char* piece = text;
  // wcsstr finds an empty text at once and a step of 0 would not move on, so the loop would never
  // end.
  if (step > 0) {
    for (const wchar_t* hit; (hit = std::wcsstr(wide(piece), wide(separator))) != nullptr;) {
      const l_char* at = reinterpret_cast<const l_char*>(hit);
      reversed = cons(string_of(piece, at - piece), reversed);
      piece = at + step;
    }
  }
  // The rest after the last hit is added even when empty: "a," split at "," gives "a" and "".
  reversed = cons(get_string(piece), reversed);
  return scope.keep(reverse(reversed));
}

qn_sexp* divide_value(qn_sexp* value, const l_char* separator) {
  // Each nested list takes another level of the native stack, so the depth is checked before going
  // down.
  if (qn_sexp* deep = eval_depth_stop(value)) return deep;
  switch (get_type(value)) {
    case SEXP_STRING:
      return divide(as_string(value)->text, separator);
    case SEXP_NULL:
      return nullptr;
    case SEXP_PAIR: {
      GcScope scope("DivideString");
      qn_sexp* reversed = nullptr;
      for (qn_sexp* p = value; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
        qn_sexp* element = as_pair(p)->car;
        qn_sexp* result = get_type(element) == SEXP_STRING || get_type(element) == SEXP_PAIR || get_type(element) == SEXP_NULL
                              ? divide_value(element, separator)
                              : error_at(element, kErrTypeMismatch, "DivideString", str_value("type missmatch in the 1st list"));
        reversed = cons(result, reversed);
      }
      return scope.keep(reverse(reversed));
    }
    default:
      return error_at(value, kErrTypeMismatch, "DivideString", str_value("type missmatch in the 1st list"));
  }
}

}  // namespace

QN_NATIVE(qn_DivideString) {
  qn_sexp* separator = item(form, 2);
  if (get_type(separator) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "DivideString", str_value("type missmatch in the terminate string"));
  return divide_value(item(form, 1), as_string(separator)->text);
}

void init_DivideString(qnisp_env* env) { register_native(env, "DivideString", &qn_DivideString, 1, nullptr, 3, 3); }
