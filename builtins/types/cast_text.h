// The texts Cast makes of symbols, strings, integers and floatings.
#pragma once

#include "lang/values/value.h"

// A symbol's name, or with attributes [name a="v" ...] in the order of its
// attribute list, values copied without escaping.
qn_sexp* cast_symbol2string(qn_sexp* symbol);
// Option "small" lowers A-Z, "capital" raises a-z, another option gives an
// unchanged copy; without an option the string itself.
qn_sexp* cast_string2string(qn_sexp* string, const l_char* option);
// Option "char": the one character whose code is the low 32 bits. Else
// the decimal text followed by the unit name.
qn_sexp* cast_integer2string(qn_sexp* integer, const l_char* option);
// "%f" followed by the unit name.
qn_sexp* cast_floating2string(qn_sexp* floating);
