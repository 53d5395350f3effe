// Operand converters of the cells: integers to floating values, numbers
// to their texts for concatenation.
#include "lang/ops/ops.h"
#include "lang/ops/ops_numeric.h"
#include "runtime/charcode/code_manager.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

// The printed number followed by the unit text, as a string value that
// keeps the number's position.
qn_sexp* text_of_number(qn_sexp* number, const char* digits) {
  const l_char* unit = number_unit(number);
  const l_char* printed = _l_string_1(std_cm, digits);
  std::basic_string<l_char> text(printed);
  if (unit != nullptr) text += unit;
  qn_sexp* result = get_string(text.c_str());
  inherit(result, number);
  return result;
}

}  // namespace

qn_sexp* conv_if(qn_sexp* value) {
  qn_sexp* result = get_floating(static_cast<double>(as_integer(value)->value), as_integer(value)->unit);
  inherit(result, value);
  return result;
}

qn_sexp* conv_is(qn_sexp* value) {
  if (number_unit(value) == nullptr) {
    // Without a unit the digits are written straight into the text: a loop
    // that joins numbers to strings does this every round, and the printf
    // and the two conversions of the general road were most of its cost.
    const std::int64_t number = as_integer(value)->value;
    std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    char reversed[20];
    int count = 0;
    do {
      reversed[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    l_char text[22];
    int at = 0;
    if (number < 0) text[at++] = '-';
    while (count > 0) text[at++] = static_cast<l_char>(reversed[--count]);
    text[at] = 0;
    qn_sexp* result = get_string(text);
    inherit(result, value);
    return result;
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%lli", static_cast<long long>(as_integer(value)->value));
  return text_of_number(value, digits);
}

qn_sexp* conv_fs(qn_sexp* value) {
  // "%f" of a large double runs to more than 300 digits.
  char digits[400];
  std::snprintf(digits, sizeof digits, "%f", as_floating(value)->value);
  return text_of_number(value, digits);
}

qn_sexp* add_str(qnisp_env*, qn_sexp* left, qn_sexp* right) {
  qn_sexp* joined = get_string_joined(as_string(left)->text, as_string(right)->text);
  // A string that could not be made points at the operands.
  if (get_type(joined) == SEXP_ERROR) inherit(joined, left);
  return joined;
}
