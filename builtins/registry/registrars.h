// The registrars of the library's builtins: each binds its builtins into
// the environment it is given (and into private environments it makes).
#pragma once

#include "lang/values/env.h"

// Conditionals and loops (control/).
void init_For(qnisp_env* env);
void init_If(qnisp_env* env);
void init_IfDef(qnisp_env* env);
void init_Switch(qnisp_env* env);
void init_Sequence(qnisp_env* env);

// Definitions, functions and local scopes (define/).
void init_Define(qnisp_env* env);
void init_Lambda(qnisp_env* env);
void init_DefineDefault(qnisp_env* env);
void init_DeleteDefine(qnisp_env* env);
void init_DeleteDefaultDefine(qnisp_env* env);
void init_MoveDefine(qnisp_env* env);
void init_Let(qnisp_env* env);

// Environments, evaluation and errors (env/).
void init_NewEnvironment(qnisp_env* env);
void init_NewEnvPair(qnisp_env* env);
void init_CurrentEnvironment(qnisp_env* env);
void init_GetParentEnvironment(qnisp_env* env);
void init_SetParentEnvironment(qnisp_env* env);
void init_List(qnisp_env* env);
void init_Eval(qnisp_env* env);
void init_ErrHandler(qnisp_env* env);
void init_Exit(qnisp_env* env);
void init_Test(qnisp_env* env);

// Type conversions (types/): Cast with TypeOf, GetType, GetSize.
void init_Cast(qnisp_env* env);
void init_GetType(qnisp_env* env);
void init_GetSize(qnisp_env* env);

// Printing and parsing (print/).
void init_Print(qnisp_env* env);
void init_PrintStd(qnisp_env* env);
void init_PrintChain(qnisp_env* env);
void init_SetResultFormat(qnisp_env* env);
void init_Parse(qnisp_env* env);

// The shell arguments (registry/).
void init_Arg(qnisp_env* env);
