// The registrars of the list builtins (builtins/list/).
#pragma once

#include "lang/values/env.h"

void init_ListLength(qnisp_env* env);
void init_Next(qnisp_env* env);
void init_Reverse(qnisp_env* env);
void init_Sort(qnisp_env* env);
void init_Categorize(qnisp_env* env);
void init_ListEval(qnisp_env* env);
void init_NaturalJoin(qnisp_env* env);
void init_Projection(qnisp_env* env);
