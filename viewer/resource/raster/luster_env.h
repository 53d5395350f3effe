// The raster resource environment: "qv-status" and the root tag "luster".
#pragma once

#include "lang/builtin/builtins.h"
#include "runtime/scheduler/lock.h"

// Guards the frames' raster pixel caches (lock number 310).
constexpr int kLockNumberLuster = 310;
extern SEM* luster_lock;
extern qnisp_env* luster_resource_env;

// Creates luster_lock and the raster env (parent Env0) with its builtins,
// stores it as the type-4 env and binds it in Env0 as "luster"; once.
void init_luster();

// (qv-status [rid=N]): (luster HEADER...) with the common status header,
// or (luster ERROR) when the header cannot be had.
QN_NATIVE(qv_luster_r64_status);
