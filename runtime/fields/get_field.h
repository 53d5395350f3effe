// Typed fields of a property list: a QN list whose entries are lists
// (name value ...) headed by a symbol, read into native variables.
#pragma once

#include "lang/values/value.h"

#include <cstdint>

enum : int {
  FIELD_STORED = 0,
  FIELD_WRONG_TYPE = -1,  // the field exists; its value's type is not accepted
  FIELD_ABSENT = -2,      // no such field, or an unknown request type
  FIELD_BAD_LIST = -3,    // not a proper list, or an entry not headed by a symbol
};

// Request type numbers of set_data.
enum field_type : int { FIELD_I = 1, FIELD_F = 2, FIELD_LF = 3, FIELD_S = 4, FIELD_SEXP = 5 };

// get_field(list, name, type, destination, status, [unit,] ..., nullptr):
// each request is a name (l-string), a type text ("i" 32-bit integer, "f"
// float, "lf" double, "s" the string's l-string itself, "sexp" the value),
// a destination, an int status, and for "i", "f" and "lf" an l_char** that
// receives the value's unit. The list ends with a null name. Returns 0, or
// -1 at the first request of unknown type (its status -2; later requests
// are left alone).
int get_field(qn_sexp* list, ...);

// One request by type number: 0 when the field was found (status 0 or -1),
// -1 otherwise.
int set_data(qn_sexp* list, const l_char* name, int type, void* destination, l_char** unit, int* status);
