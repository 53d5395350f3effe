// The registrar of Save.
#pragma once

#include "lang/values/env.h"

void init_Save(qnisp_env* env);
