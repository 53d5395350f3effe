// Registers every creator of the composite blocks.
#include "toolkit/bindings/vobj_blocks.h"

void init_vobj_blocks(qnisp_env* env) {
  init_vobj_vex_draw(env);
  init_vobj_block_views(env);
  init_vobj_split_view(env);
  init_vobj_indicate(env);
  init_vobj_marshaler(env);
  init_vobj_qn_tree_view(env);
}
