// The registrars of the site and memory builtins.
#pragma once

#include "lang/values/env.h"

void init_GetLocalHostName(qnisp_env* env);
void init_GetLocalHostIP(qnisp_env* env);
void init_MemoryStatistics(qnisp_env* env);
void init_GetCPUStatus(qnisp_env* env);
