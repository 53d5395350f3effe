// The arithmetic, compression and structure builtins of cal programs, and
// the operand reading they share.
#pragma once

#include "lang/values/value.h"

struct qnisp_env;

// A channel read (data (dim code) value) followed to its value.
qn_sexp* ops_operand(qn_sexp* value);
// The vector block or block record an operand carries (a raw value only
// for a vector whose header fits its length), or null.
void* ops_block_of(qn_sexp* value);
void init_compression_builtins(qnisp_env* env);
void init_structure_builtins(qnisp_env* env);
void init_arithmetic_builtins(qnisp_env* env);
void init_ops_builtins(qnisp_env* env);
void register_ops_types();
