// The registrars of the regular-expression builtins (builtins/regex/).
#pragma once

#include "lang/values/env.h"

void init_RegCmp(qnisp_env* env);
void init_RegSwitch(qnisp_env* env);
