// The registrars of the file and directory builtins.
#pragma once

#include "lang/values/env.h"

void init_Chdir(qnisp_env* env);
void init_GetCwd(qnisp_env* env);
void init_Mkdir(qnisp_env* env);
// Mv and Rm are defined together in move_remove.cpp, each handing its builtin to register_native.
void init_Mv(qnisp_env* env);
void init_Rm(qnisp_env* env);
void init_Touch(qnisp_env* env);
void init_UTime(qnisp_env* env);
void init_Directory(qnisp_env* env);
// This and the three below are defined in path_settings.cpp.
void init_SetScriptPath(qnisp_env* env);
void init_SetDatabasePath(qnisp_env* env);
void init_SetDirectory(qnisp_env* env);
void init_GetQNpathpair(qnisp_env* env);
