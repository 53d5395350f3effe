// The creators of the composite blocks (image buttons, colour and focus
// views, split views, the level indicator, the value marshaler, the
// tree of lines): one registrar per file, all run by init_vobj_blocks.
#pragma once

#include "lang/values/env.h"

void init_vobj_blocks(qnisp_env* env);
void init_vobj_vex_draw(qnisp_env* env);
void init_vobj_block_views(qnisp_env* env);
void init_vobj_split_view(qnisp_env* env);
void init_vobj_indicate(qnisp_env* env);
void init_vobj_marshaler(qnisp_env* env);
void init_vobj_qn_tree_view(qnisp_env* env);
