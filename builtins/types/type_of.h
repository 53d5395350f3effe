// The type-name builtin, bound as TypeOf (with Cast) and as GetType.
#pragma once

#include "lang/values/env.h"

// Binds the type-name builtin under `name`.
void register_type_name(qnisp_env* env, const char* name);
