// ReplaceString: every occurrence of a text replaced, scanning from the
// left; occurrences do not overlap and inserted text is not scanned again.
#include "builtins/registry/support.h"
#include "builtins/string/registrars.h"
#include "builtins/string/text.h"

#include <cwchar>

namespace {

const wchar_t* wide(const l_char* text) { return reinterpret_cast<const wchar_t*>(text); }

// An empty `from` occurs nowhere: the string comes back itself.
qn_sexp* replace(qn_sexp* string, const l_char* from, const l_char* to) {
  const l_char* text = as_string(string)->text;
  std::size_t step = std::wcslen(wide(from));
  if (step == 0 || std::wcsstr(wide(text), wide(from)) == nullptr) return string;
  std::vector<l_char> out;
  std::size_t to_length = std::wcslen(wide(to));
  const l_char* piece = text;
  for (const wchar_t* hit; (hit = std::wcsstr(wide(piece), wide(from))) != nullptr;) {
    const l_char* at = reinterpret_cast<const l_char*>(hit);
    // A long replacement text repeated many times could outgrow any
    // string: stop before the copy does.
    if (static_cast<std::int64_t>(out.size()) + (at - piece) + static_cast<std::int64_t>(to_length) > kMaxTextLength)
      return too_large_error(string, "ReplaceString", "string", kMaxTextLength * 4);
    out.insert(out.end(), piece, at);
    out.insert(out.end(), to, to + to_length);
    piece = at + step;
  }
  out.insert(out.end(), piece, piece + std::wcslen(wide(piece)));
  return string_of(out);
}

qn_sexp* replace_value(qn_sexp* value, const l_char* from, const l_char* to) {
  if (qn_sexp* deep = eval_depth_stop(value)) return deep;
  switch (get_type(value)) {
    case SEXP_STRING:
      return replace(value, from, to);
    case SEXP_PAIR: {
      GcScope scope("ReplaceString");
      qn_sexp* reversed = nullptr;
      for (qn_sexp* p = value; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr)
        reversed = cons(replace_value(as_pair(p)->car, from, to), reversed);
      return scope.keep(reverse(reversed));
    }
    default:
      return value;
  }
}

}  // namespace

QN_NATIVE(qn_ReplaceString) {
  qn_sexp* from = item(form, 2);
  qn_sexp* to = item(form, 3);
  if (get_type(from) != SEXP_STRING || get_type(to) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "ReplaceString", nullptr);
  return replace_value(item(form, 1), as_string(from)->text, as_string(to)->text);
}

void init_ReplaceString(qnisp_env* env) { register_native(env, "ReplaceString", &qn_ReplaceString, 1, nullptr, 4, 4); }
