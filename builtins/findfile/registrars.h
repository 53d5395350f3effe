// The registrar of FindFile.
#pragma once

#include "lang/values/env.h"

void init_FindFile(qnisp_env* env);
