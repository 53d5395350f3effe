// Turning an outcome into the ordinary list (Error line site file function
// code detail), which programs can take apart; the code is the 32-bit
// code read as a signed integer, so codes 0x800GCCNN are negative.
#pragma once

#include "lang/values/value.h"

struct qz_file;

// For an error value its own fields; for any other value v the list
// (Error line site file "ErrHandler" 0 v), positioned at `line` of
// `context` ("unknown" and "undefined" without a context).
qn_sexp* err_handler(qn_sexp* value, qz_file* context, std::int32_t line);
