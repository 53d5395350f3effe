// The registrars of the interpreter builtins (see the library's order
// table).
#pragma once

#include "lang/values/env.h"

void init_OpenInterpreter(qnisp_env* env);  // with its option and permission environments
void init_CloseInterpreter(qnisp_env* env);
void init_WaitInterpreter(qnisp_env* env);
void init_Remote(qnisp_env* env);
void init_Local(qnisp_env* env);
void init_LocalEval(qnisp_env* env);
void init_GetIid(qnisp_env* env);
void init_GetMainInterpreter(qnisp_env* env);
void init_SetMainInterpreter(qnisp_env* env);
void init_GetQNIinfo(qnisp_env* env);
void init_Thread(qnisp_env* env);  // Thread, DelayAppend and KillThread
void init_qv_cpu(qnisp_env* env);
void init_interp_links();
