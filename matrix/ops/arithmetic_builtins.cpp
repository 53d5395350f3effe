// mxAdd and mxDiff: a block of b's level combined element by element with
// a block a of the same or a coarser level (the element types' add and
// sub); attribute option: absent or "TRUNC" saturate, "CURVE" codes uint8
// differences through the companding table. Answer (data (b's code)
// result), the result sized as b.
#include "matrix/ops/ops_builtins.h"

#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "matrix/core/matrix.h"
#include "matrix/ops/block_type.h"

#include <cstring>
#include <string>

namespace {

// Characters outside 1 to 127 become '?', so an option containing one cannot equal a known name.
// Null gives an empty string.
std::string ascii(const l_char* text) {
  std::string s;
  for (const l_char* p = text; p != nullptr && *p != 0; ++p) s += *p > 0 && *p < 128 ? static_cast<char>(*p) : '?';
  return s;
}

// Shared body of both builtins. Operands are checked in stages: the cheap tests on lists and
// blocks return at once, while from the parsing of the dim codes on, results are gathered in
// result_value so that the codes are released at one place.
qn_sexp* combine(qnisp_env* env, qn_sexp* form, qn_sym_field* attributes, const char* name, bool add) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  GcScope scope(name);
  matrix* m = t->node->owner;
  // Mode 0 stands for an absent option, 1 for "TRUNC" and 2 for "CURVE"; the number goes by
  // address to the type's operation, which has to interpret it.
  int mode = 0;
  if (const l_char* option = get_sf_attribute(attributes, LIT("option")); option != nullptr) {
    const std::string s = ascii(option);
    if (s == "TRUNC") mode = 1;
    else if (s == "CURVE") mode = 2;
    else return error_at(form, kErrInvalidParameter, name, list(n_get_string((std::string("invalid parameter in ") + name).c_str())));
  }
  qn_sexp* a = item(form, 1);
  qn_sexp* b = item(form, 2);
  qn_sexp* a_list = get_el(a, 1);
  qn_sexp* b_list = get_el(b, 1);
  void* a_block = ops_block_of(get_el(a, 2));
  void* b_block = ops_block_of(get_el(b, 2));
  // A code list holds the level and one coordinate per dimension, so a matrix of 2 dimensions
  // needs 3 entries. Block records are refused because they hold bytes, not elements, and both
  // blocks must have the same element type since one operation reads both.
  if (list_length(a_list) != m->dimension_count + 1 || list_length(b_list) != m->dimension_count + 1 ||
      a_block == nullptr || b_block == nullptr || is_block_record(a_block) || is_block_record(b_block) ||
      vec_code(a_block) != vec_code(b_block))
    return error_at(form, kErrTypeMismatch, name, nullptr);
  const mx_type* type = get_matrix_data_type(vec_code(b_block));
  mxt_add_sub operation = type == nullptr ? nullptr : (add ? type->add : type->sub);
  // Types without the operation (strings, RGB) answer an error value.
  if (operation == nullptr || type->base == nullptr) return error_at(form, kErrTypeMismatch, name, nullptr);
  dim_code* a_code = get_dim_code_from_sexp(a_list);
  dim_code* b_code = get_dim_code_from_sexp(b_list);
  qn_sexp* result_value = nullptr;
  // a may not have a lower level number than b, which keeps the level difference passed on below
  // at zero or more: levels 5 and 3 give 2, equal levels give 0.
  if (a_code == nullptr || b_code == nullptr || a_code[0] < b_code[0]) {
    result_value = error_at(form, kErrTypeMismatch, name, nullptr);
  } else {
    const std::int64_t e = type->base->get_size(type->base, nullptr);
    // Header bytes plus one element size per element of b: 256 x 256 elements of 4 bytes need
    // 262144 bytes after the header.
    const std::int64_t size = vec_h(b_block) + e * vec_count(b_block);
    void* result = xx_atype_alloc(size, kAllocCollected, reinterpret_cast<void*>(&gc_text), __FILE__, __LINE__);
    if (result == nullptr) {
      result_value = error_at(form, kErrInvalidObject, name, list(n_get_string("invalid matrix loading")));
    } else {
      // Copying b's header gives the result b's type and sizes; the elements are left for the
      // operation to fill in.
      std::memcpy(result, b_block, static_cast<std::size_t>(vec_h(b_block)));
      // The element operation gets the matrix itself, so it runs under matrix_lock. The lock is
      // released before the answer or the error value is built, on failure too.
      i_lock_task(matrix_lock);
      const int n = operation(type, m, b_code, static_cast<int>(a_code[0] - b_code[0]), &mode, result, a_block, b_block);
      i_unlock_task(matrix_lock, name);
      result_value = n < 0 ? error_at(form, kErrInvalidObject, name, list(n_get_string("invalid matrix loading")))
                           : list(n_get_symbol("data"), get_sexp_from_dim_code(m, b_code), get_ptr(result, gc_text));
    }
  }
  // The answer list was already made from b_code, so the codes can go now; freeing them earlier
  // would break get_sexp_from_dim_code above.
  free_dim_code(a_code);
  free_dim_code(b_code);
  return scope.keep(result_value);
}

qn_sexp* qn_mxAdd(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  return combine(env, form, attributes, "mxAdd", true);
}

// Operands keep their places, a from item 1 and b from item 2; only the false makes combine take
// the type's sub in place of add.
qn_sexp* qn_mxDiff(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  return combine(env, form, attributes, "mxDiff", false);
}

}  // namespace

void init_arithmetic_builtins(qnisp_env* env) {
  register_native(env, "mxAdd", qn_mxAdd, 1, nullptr, 3, 3);
  register_native(env, "mxDiff", qn_mxDiff, 1, nullptr, 3, 3);
}
