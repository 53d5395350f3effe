// The registrars of the session builtins (builtins/session/).
#pragma once

#include "lang/values/env.h"

void init_OpenSession(qnisp_env* env);
void init_CloseSession(qnisp_env* env);
void init_RemoteSession(qnisp_env* env);
void init_SetProxy(qnisp_env* env);
void init_GetProxy(qnisp_env* env);
