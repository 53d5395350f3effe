// The registrars of the element and attribute builtins (builtins/element/).
#pragma once

#include "lang/values/env.h"

void init_q_xml(qnisp_env* env);  // "?xml" and "?qn"
void init_EE(qnisp_env* env);
void init_EA(qnisp_env* env);
void init_SetEA(qnisp_env* env);
void init_GetAttribute(qnisp_env* env);
void init_SetAttribute(qnisp_env* env);
void init_GetTag(qnisp_env* env);
void init_GetSymbolCore(qnisp_env* env);
void init_GetElement(qnisp_env* env);  // "GetElement" and "GE"
void init_MakeElement(qnisp_env* env);
void init_FormatEval(qnisp_env* env);
