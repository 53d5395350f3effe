// The rule builtins of the language modules: "ja" and "en" with their rule
// forms, and "language", which derives a module from an existing one.
#pragma once

#include "lang/values/env.h"

// Bound by "language": names of the derived modules (and the seeds "ja"
// and "en").
extern qnisp_env* language_env;

// Registers "language", "ja" and "en" in env (Env1 at start-up).
void init_ex_language(qnisp_env* env);

// The direction bits of a "d1:d2:..." text; 0 for the empty text, -1 when
// a name is not a direction.
int get_writing_dir(const l_char* text);
