// The registrars of the log builtins: SetLogPath in the library's order;
// SetLogCondition and GetLog bound by the log system's start-up.
#pragma once

#include "lang/values/env.h"

void init_SetLogPath(qnisp_env* env);
// GetLog into env0, SetLogCondition into env1 (after init_log); brings
// the call locks up, under which shared log files are written.
void init_log_builtins(qnisp_env* env0, qnisp_env* env1);
