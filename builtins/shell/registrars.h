// The registrars of the shell, launch and environment builtins.
#pragma once

#include "lang/values/env.h"

void init_Shell(qnisp_env* env);
void init_Launch(qnisp_env* env);
void init_GetVariable(qnisp_env* env);
void init_Export(qnisp_env* env);
