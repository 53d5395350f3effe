// The QN creator of the map-frame widget, "VqzFlameStandard", in the vobj
// environment.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

class VObject;

void init_vobj_VqzFlameStandard(qnisp_env* environment);
// The widget's module start and its creator in vobj_env: run once after
// the binding's own creators (init_vobj_function_qz).
void init_flame_creators();
// The information handler's argument: (quote LIST).
qn_sexp* vsat_VqzFlameStandard_translator(VObject* object, void* argument);
