// The registrars of the session builtins (builtins/session/).
#pragma once

#include "lang/values/env.h"

void init_OpenSession(qnisp_env* env);
void init_CloseSession(qnisp_env* env);
// Besides registering its builtin, this one installs the hook that makes closing all sessions wait
// for pending RemoteSession requests, so leaving it out loses that wait too.
void init_RemoteSession(qnisp_env* env);
void init_SetProxy(qnisp_env* env);
void init_GetProxy(qnisp_env* env);
void init_SetPrefixMode(qnisp_env* env);
void init_GetPrefixMode(qnisp_env* env);
void init_SetThisAgentName(qnisp_env* env);
void init_SetNativeProxy(qnisp_env* env);
void init_GetNativeProxy(qnisp_env* env);
void init_IgnoreDelay(qnisp_env* env);
void init_SessionEnvironment(qnisp_env* env);
