// Cast: the language's one explicit conversion, between symbols, strings,
// integers and floatings. Numbers keep their unit; a string holding a
// number followed by a unit name converts into that number with that unit.
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"
#include "builtins/types/cast_number.h"
#include "builtins/types/cast_text.h"
#include "builtins/types/type_of.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The type a name of type_table stands for, or -1.
int type_named(const l_char* name) {
  if (name == nullptr) return -1;
  const char* bytes = n_string(std_cm, name);
  for (int t = 0; t < kSexpTypeCount; ++t)
    if (std::strncmp(bytes, type_table[t], sizeof type_table[t]) == 0 && std::strlen(bytes) < sizeof type_table[t])
      return t;
  return -1;
}

std::u32string u32_of(const l_char* text) {
  std::u32string s;
  for (; *text != 0; ++text) s += static_cast<char32_t>(*text);
  return s;
}

LText unit_text(const std::u32string& unit) {
  LText text;
  for (char32_t c : unit) text.add(static_cast<l_char>(c));
  return text;
}

// The integer has no unit when nothing follows its number part.
qn_sexp* string2integer(qn_sexp* string, const l_char* option) {
  parsed_integer p = parse_integer_text(u32_of(as_string(string)->text), text_is(option, "zeroIgnore"));
  if (p.unit.empty()) return get_integer(p.value, nullptr);
  return get_integer(p.value, unit_text(p.unit).text());  // the value takes a copy
}

// The floating always has a unit text, perhaps empty.
qn_sexp* string2floating(qn_sexp* string, const l_char* option) {
  parsed_floating p = parse_floating_text(u32_of(as_string(string)->text), text_is(option, "zeroIgnore"));
  return get_floating(p.value, unit_text(p.unit).text());
}

// Truncated toward zero; beyond the range the nearest end (NaN gives 0).
std::int64_t truncate_to_int64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// The converted value, or null with *mismatch set.
qn_sexp* convert(qn_sexp* value, int from, int to, const l_char* option, bool* mismatch) {
  // A string's option may still change it.
  if (from == to && to != SEXP_STRING) return value;
  switch (from) {
    case SEXP_NULL:
      if (to == SEXP_PAIR) return value;
      break;
    case SEXP_SYMBOL:
      if (to == SEXP_STRING) return cast_symbol2string(value);
      break;
    case SEXP_STRING:
      switch (to) {
        case SEXP_SYMBOL:
          return get_symbol(as_string(value)->text);
        case SEXP_STRING:
          return cast_string2string(value, option);
        case SEXP_INTEGER:
          return string2integer(value, option);
        case SEXP_FLOATING:
          return string2floating(value, option);
        default:
          break;
      }
      break;
    case SEXP_INTEGER:
      if (to == SEXP_STRING) return cast_integer2string(value, option);
      if (to == SEXP_FLOATING)
        return get_floating(static_cast<double>(as_integer(value)->value), as_integer(value)->unit);
      break;
    case SEXP_FLOATING:
      if (to == SEXP_STRING) return cast_floating2string(value);
      if (to == SEXP_INTEGER) return get_integer(truncate_to_int64(as_floating(value)->value), as_floating(value)->unit);
      break;
    default:
      break;
  }
  *mismatch = true;
  return nullptr;
}

}  // namespace

// ([Cast type=NAME option=TEXT] value): for several type or option
// attributes the last one counts.
QN_NATIVE(qn_Cast) {
  const l_char* type_name = nullptr;
  const l_char* option = nullptr;
  for (const qn_sym_field* f = attributes; f != nullptr; f = f->next) {
    if (text_is(f->name, "type")) type_name = f->value;
    if (text_is(f->name, "option")) option = f->value;
  }
  int to = type_named(type_name);
  if (to < 0) return error_at(form, kErrInvalidParameter, "Cast", str_value("invalid type name"));
  qn_sexp* value = item(form, 1);
  int from = get_type(value);
  if (from == SEXP_ERROR) return value;
  bool mismatch = false;
  qn_sexp* converted = convert(value, from, to, option, &mismatch);
  if (mismatch) return error_at(form, kErrTypeMismatch, "Cast", nullptr);
  return converted;
}

void init_Cast(qnisp_env* env) {
  register_native(env, "Cast", &qn_Cast, 1, nullptr, 2, 2);
  // TypeOf shares Cast's registrar (and GetType's native function).
  register_type_name(env, "TypeOf");
}
