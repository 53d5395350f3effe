// The parent link of an environment: a table's parent, or a pair's left
// half (the same word of both kinds).
#pragma once

#include "lang/values/env.h"

qnisp_env* parent_link(qnisp_env* env);

// Whether `env` can be reached from `from` by following parent links and
// both halves of pairs, as a look-up through `from` would go (`from`
// itself included). Walks each environment once.
bool reaches(qnisp_env* from, qnisp_env* env);

// Points the link at `parent` (null: none) and makes the look-up caches
// forget what they knew about the old chain. The caller has made sure no
// cycle results.
void set_parent_link(qnisp_env* env, qnisp_env* parent);
