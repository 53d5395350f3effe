// The registrars of the string builtins (builtins/string/).
#pragma once

#include "lang/values/env.h"

void init_CutOut(qnisp_env* env);
void init_CutString(qnisp_env* env);
void init_DivideString(qnisp_env* env);
void init_ReplaceString(qnisp_env* env);
void init_Trunc(qnisp_env* env);
void init_GetChar(qnisp_env* env);
void init_SetChar(qnisp_env* env);
void init_StringLength(qnisp_env* env);
void init_GetProperCode(qnisp_env* env);
void init_Word2String(qnisp_env* env);
void init_V2H(qnisp_env* env);  // V2H and h2v
