// (mxUncompressOldFormat [format="CR"|"R64"] [PARENT-CH1] CH2): the display
// programs of old matrices decode a node's stored server reply (channel 2)
// into its colour cells; CR nodes below the root read their parent's
// cells. Answers (data (level x y) pointer) for mxSet 1, or an error value
// that makes the node a process error.
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "matrix/core/matrix.h"
#include "matrix/old/old_tiles.h"
#include "matrix/ops/ops_builtins.h"


namespace {

constexpr const char* kName = "mxUncompressOldFormat";

bool is_text(const l_char* text, const char* ascii) {
  for (; *ascii != 0; ++text, ++ascii)
    if (*text != static_cast<l_char>(*ascii)) return false;
  return *text == 0;
}

qn_sexp* dim_code_error(qn_sexp* form, qn_sexp* code_list) {
  return error_at(form, kErrTypeMismatch, kName, list(code_list));
}

qn_sexp* qn_mxUncompressOldFormat(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes,
                                  std::intptr_t) {
  GcScope scope(kName);
  const l_char* format = get_sf_attribute(attributes, LIT("format"));
  int operands = 0;
  for (qn_sexp* rest = get_type(form) == SEXP_PAIR ? as_pair(form)->cdr : nullptr; get_type(rest) == SEXP_PAIR;
       rest = as_pair(rest)->cdr)
    ++operands;
  const bool two = operands == 2;
  qn_sexp* node_read = two ? item(form, 2) : item(form, 1);
  qn_sexp* parent_read = two ? item(form, 1) : nullptr;
  qn_sexp* node_list = get_el(node_read, 1);
  dim_code* code = get_dim_code_from_sexp(node_list);
  if (code == nullptr) return dim_code_error(form, node_list);
  const void* parent = nullptr;
  if (two) {
    qn_sexp* parent_list = get_el(parent_read, 1);
    dim_code* parent_code = get_dim_code_from_sexp(parent_list);
    qn_sexp* parent_value = ops_operand(parent_read);
    const int t = get_type(parent_value);
    parent = ops_block_of(parent_value);
    if (parent_code == nullptr || (t != SEXP_POINTER && t != SEXP_RAW) || parent == nullptr) {
      if (parent_code != nullptr) free_dim_code(parent_code);
      free_dim_code(code);
      return dim_code_error(form, parent_list);
    }
    free_dim_code(parent_code);
  }
  qn_sexp* record = ops_operand(node_read);
  void* block = nullptr;
  if (format == nullptr || is_text(format, "CR")) {
    block = uncompress_cr(parent, record, kAllocCollected);
  } else if (is_text(format, "R64")) {
    // The stored record is (width height positions item): the item is the
    // R64 reply itself.
    block = uncompress_r64(get_el(record, 3), kAllocCollected);
  } else {
    free_dim_code(code);
    return error_at(form, kErrInvalidParameter, kName, list(n_get_string("invalid parameter in mxUncompressOldFormat")));
  }
  if (block == nullptr) {
    free_dim_code(code);
    return error_at(form, kErrTypeMismatch, kName, list(n_get_string("undecodable reply"), node_list));
  }
  matrix_token* t = token_of_env(env);
  qn_sexp* code_list = t != nullptr ? get_sexp_from_dim_code(t->node->owner, code) : node_list;
  free_dim_code(code);
  return scope.keep(list(n_get_symbol("data"), code_list, get_ptr(block, gc_text)));
}

}  // namespace

void init_mxUncompressOldFormat(qnisp_env* env) {
  register_native(env, kName, qn_mxUncompressOldFormat, 1, nullptr, 1, 3);
}
