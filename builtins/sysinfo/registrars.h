// The registrars of the waiting, version and clock builtins.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

struct version_record;

void init_Sleep(qnisp_env* env);
void init_GetVersion(qnisp_env* env);
void init_GetQNTime(qnisp_env* env);

// A new version record from a list as GetVersion gives one: (name module
// notice version date [description]), the date "y", "y-m" or "y-m-d".
// Null when the list has another shape.
version_record* convert_to_version(qn_sexp* list);
