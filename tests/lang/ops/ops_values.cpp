/*
 * Turns C++ literals into language values and results back into short text, so that a test row can
 * state its operands and its answer on one line. The builders are meant to run inside
 * in_units_task, whose first run sets up the units that their unit names refer to. describe calls
 * itself for the elements of a list.
 */
#include "tests/lang/ops/ops_values.h"

#include "lang/heap/gc.h"
#include "lang/units/units.h"
#include "runtime/charcode/code_manager.h"
#include "tests/lang/values/lang_runtime.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace ops_test {

bool in_units_task(const std::function<void()>& body) {
  return lang_test::in_task([&body] {
    // The flag is shared by all tests of the binary and is set before the setup runs, so a setup
    // that was cut short is not tried again.
    static bool units_ready = false;
    if (!units_ready) {
      units_ready = true;
      init_unit();
      init_unit_builtins();
    }
    GcScope scope("ops test");
    body();
  });
}

namespace {
// Null stays null and stands for a number without a unit.
const l_char* unit_text(const char* unit) { return unit != nullptr ? _l_string_1(std_cm, unit) : nullptr; }
}  // namespace

qn_sexp* I(std::int64_t value, const char* unit) { return get_integer(value, unit_text(unit)); }
qn_sexp* F(double value, const char* unit) { return get_floating(value, unit_text(unit)); }
qn_sexp* S(const char* text) { return n_get_string(text); }
qn_sexp* Y(const char* name) { return n_get_symbol(name); }
// The length comes from strlen, so a raw value made here cannot hold a zero byte.
qn_sexp* R(const char* bytes) { return get_raw(bytes, static_cast<std::int32_t>(std::strlen(bytes))); }

qn_sexp* L(std::initializer_list<qn_sexp*> items) {
  qn_sexp* result = nullptr;
  // cons adds in front, so the items are taken from the last to the first. An empty list of items
  // gives null.
  for (auto it = items.end(); it != items.begin();) result = cons(*--it, result);
  return result;
}

// Fifteen digits hide rounding in the last bits: 0.1 + 0.2 reads as 0.3.
std::string float_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

std::string describe(qn_sexp* value) {
  auto with_unit = [](std::string text, const l_char* unit) {
    if (unit != nullptr && unit[0] != 0) text += " " + lang_test::text_of(unit);
    return text;
  };
  switch (get_type(value)) {
    case SEXP_NULL:
      return "()";
    case SEXP_INTEGER:
      return with_unit("i:" + std::to_string(as_integer(value)->value), as_integer(value)->unit);
    case SEXP_FLOATING:
      return with_unit("f:" + float_text(as_floating(value)->value), as_floating(value)->unit);
    case SEXP_STRING:
      return "s:" + lang_test::text_of(as_string(value)->text);
    case SEXP_SYMBOL:
      return "y:" + lang_test::text_of(as_symbol(value)->name);
    case SEXP_ERROR: {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08" PRIX32, as_error(value)->code);
      return std::string("e:") + code + " " + lang_test::text_of(as_error(value)->function_name);
    }
    case SEXP_PAIR: {
      std::string text = "(";
      // The walk ends at the first rest that is not a pair, so an improper tail is left out: a
      // pair of 1 and 2 reads "(i:1)".
      for (qn_sexp* cell = value; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
        if (text.size() > 1) text += " ";
        text += describe(as_pair(cell)->car);
      }
      return text + ")";
    }
    default:
      return std::string("?") + type_table[get_type(value)];
  }
}

}  // namespace ops_test
