// The registrar of Load (which also installs the finaliser of its loads).
#pragma once

#include "lang/values/env.h"

void init_Load(qnisp_env* env);
void init_load_finaliser();
