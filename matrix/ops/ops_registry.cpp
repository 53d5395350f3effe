// Registration of the element types and builtins of this folder.
#include "matrix/ops/block_type.h"
#include "matrix/ops/ops_builtins.h"
#include "matrix/old/old_tiles.h"

void register_ops_types() { insert_matrix_type_table(&mx_type_block); }

void init_ops_builtins(qnisp_env* env) {
  init_compression_builtins(env);
  init_structure_builtins(env);
  init_arithmetic_builtins(env);
  init_mxUncompressOldFormat(env);
}
