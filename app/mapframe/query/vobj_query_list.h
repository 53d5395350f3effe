// The QN creator of the query-thread list, "VqzQueryIndicate", in the
// vobj environment.
#pragma once

#include "lang/values/env.h"

void init_vobj_VqzQueryIndicate(qnisp_env* environment);
// The creator in vobj_env: once, after the map-frame widget's creators.
void init_query_list_creators();
