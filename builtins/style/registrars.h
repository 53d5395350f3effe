// The registrar of WritingStyle. The window toolkit's binding set-up calls
// it with Env0; until that set-up exists the program's start-up does.
#pragma once

#include "lang/values/env.h"

void init_WritingStyle(qnisp_env* env);
