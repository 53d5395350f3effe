// Building operands for the operator and unit tests, and a compact text of
// a result to compare with: "i:102 cm" (integer and unit), "f:1.02 m"
// (floating, 15 significant digits), "s:a1", "y:name", "()" for null,
// "(i:1 i:2)" for lists and "e:0x80030806 binary expression" for errors.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace ops_test {

// Brings up the language core with the built-in units (once per binary)
// and runs the body as a task; true when it finished.
bool in_units_task(const std::function<void()>& body);

qn_sexp* I(std::int64_t value, const char* unit = nullptr);
qn_sexp* F(double value, const char* unit = nullptr);
qn_sexp* S(const char* text);
qn_sexp* Y(const char* name);
qn_sexp* L(std::initializer_list<qn_sexp*> items);
qn_sexp* R(const char* bytes);  // a raw value

std::string describe(qn_sexp* value);
// The floating value in the form describe uses.
std::string float_text(double value);

}  // namespace ops_test

