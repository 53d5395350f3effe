// The registrars of the URL and path text builtins (builtins/url/).
#pragma once

#include "lang/values/env.h"

void init_ComposePath(qnisp_env* env);
void init_ComposeURL(qnisp_env* env);
void init_GetURL(qnisp_env* env);
void init_Leaf(qnisp_env* env);
void init_Prefix(qnisp_env* env);
void init_URLStringCode(qnisp_env* env);
void init_DecodeURLString(qnisp_env* env);
