// The registrar of Rule, and of its conditions in its private environment.
#pragma once

#include "lang/values/env.h"

void init_Rule(qnisp_env* env);
void init_rule_conditions(qnisp_env* rule_env);
