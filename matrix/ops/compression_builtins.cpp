// The cal builtins that turn node blocks into byte forms and back:
// mxCompressJPEG / mxUncompressJPEG (image codings) and mxCompressZ /
// mxUncomressZ (zlib). Operands are pointer or raw values carrying a
// block, or channel reads (data (dim code) value); results are answered
// as (data (dim code of the token's node) pointer). Byte forms from
// servers are read only within their lengths; a coding of an unknown kind
// answers an error value.
#include "matrix/ops/ops_builtins.h"

#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "matrix/core/matrix.h"
#include "matrix/ops/block_type.h"
#include "matrix/ops/image_coding.h"
#include "matrix/ops/z_coding.h"

#include <cstdlib>
#include <string>

namespace {

// Other characters turn into '?', which is neither a digit nor part of "data", so such text fails
// the comparisons and number parsing below.
std::string ascii(const l_char* text) {
  std::string s;
  for (const l_char* p = text; p != nullptr && *p != 0; ++p) s += *p > 0 && *p < 128 ? static_cast<char>(*p) : '?';
  return s;
}

qn_sexp* wrong_kind(qn_sexp* form, const char* name) { return error_at(form, kErrTypeMismatch, name, nullptr); }

qn_sexp* wrong_shape(qn_sexp* form, const char* name, const char* text) {
  return error_at(form, kErrInvalidParameter, name, list(n_get_string(text)));
}

// Labels the block with the code of the token's own node, not with a code the operand may have
// carried.
qn_sexp* answer(matrix_token* t, void* block) {
  return list(n_get_symbol("data"), get_sexp_from_dim_code(t->node->owner, t->node->code), get_ptr(block, gc_text));
}

}  // namespace

// Unwraps nested (data code value) lists, so the result of one builtin can be the operand of the
// next. At most 8 layers are removed, which bounds the loop; anything deeper remains a list and is
// then refused by its type. A list with another head is returned unchanged.
qn_sexp* ops_operand(qn_sexp* value) {
  for (int depth = 0; depth < 8 && get_type(value) == SEXP_PAIR; ++depth) {
    qn_sexp* head = as_pair(value)->car;
    if (get_type(head) != SEXP_SYMBOL || ascii(as_symbol(head)->name) != "data") break;
    value = get_el(value, 2);
  }
  return value;
}

void* ops_block_of(qn_sexp* value) {
  value = ops_operand(value);
  // The target may be a vector block or a block record; callers that need elements have to test
  // with is_block_record.
  if (get_type(value) == SEXP_POINTER) return as_pointer(value)->target;
  if (get_type(value) == SEXP_RAW) {
    // Raw bytes with the block code in byte 1 do not hold a vector. The length test comes first so
    // that byte 1 exists when it is read.
    if (as_raw(value)->length >= 2 && as_raw(value)->data[1] == kMxBlock) return nullptr;
    const mx_type* t = nullptr;
    return any_vector_block_of(value, &t);
  }
  return nullptr;
}

namespace {

qn_sexp* qn_mxCompressJPEG(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  GcScope scope("mxCompressJPEG");
  void* block = ops_block_of(item(form, 1));
  // Image coding needs elements with sizes, so a block record, which is just bytes, is refused
  // with the same answer as a missing block.
  if (block == nullptr || is_block_record(block)) return wrong_kind(form, "mxCompressJPEG");
  std::vector<unsigned char> coding;
  switch (mx_compress_image(&coding, block)) {
    case kImageOk: break;
    case kImageNotTwoDimensions: return wrong_shape(form, "mxCompressJPEG", "invalid parameter in mxCompressJPEG");
    case kImageCodecFailed: return wrong_shape(form, "mxCompressJPEG", "invalid parameter in mxCompressJPEG");
    default: return wrong_kind(form, "mxCompressJPEG");
  }
  // The coding vector ends with this function, so its bytes are copied into a collected record
  // that the answer can point to.
  mx_block_record* r = new_collected_block(coding.data(), coding.size());
  if (r == nullptr) return wrong_shape(form, "mxCompressJPEG", "invalid parameter in mxCompressJPEG");
  return scope.keep(answer(t, r));
}

qn_sexp* qn_mxUncompressJPEG(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  GcScope scope("mxUncompressJPEG");
  // Here the operand must be bytes: a pointer has to lead to a block record, while a raw value is
  // wrapped into a new one.
  mx_block_record* r = block_record_of(ops_operand(item(form, 1)));
  if (r == nullptr) return wrong_kind(form, "mxUncompressJPEG");
  void* block = mx_uncompress_image(r->data, static_cast<std::size_t>(r->length), kAllocCollected);
  // A coding of no known kind, a cut raw coding or a broken stream: from
  // a server, so an error value rather than a stop.
  if (block == nullptr) return wrong_shape(form, "mxUncompressJPEG", "invalid image coding in mxUncompressJPEG");
  return scope.keep(answer(t, block));
}

// Accepts vector blocks and byte records alike. The optional opt attribute sets the level from 0
// to 9; without it kZDefaultLevel applies.
qn_sexp* qn_mxCompressZ(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  GcScope scope("mxCompressZ");
  int level = kZDefaultLevel;
  if (const l_char* opt = get_sf_attribute(attributes, LIT("opt")); opt != nullptr) {
    const std::string s = ascii(opt);
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    // strtol alone accepts too much: "5x" would give 5, but leaves end at the x, and an empty text
    // would give 0 with end at the terminator, hence the separate test. "12" parses and fails the
    // range.
    if (s.empty() || *end != 0 || v < 0 || v > 9) return wrong_shape(form, "mxCompressZ", "invalid parameter in mxCompressZ");
    level = static_cast<int>(v);
  }
  qn_sexp* operand = ops_operand(item(form, 1));
  void* block = ops_block_of(operand);
  // A pointer to a block record already came through ops_block_of, so this second try serves raw
  // values that hold no vector block: their bytes are compressed as a plain byte record.
  if (block == nullptr) block = block_record_of(operand);
  std::vector<unsigned char> stream;
  if (block == nullptr || !mx_compress_z(&stream, block, level))
    return wrong_shape(form, "mxCompressZ", "invalid parameter in mxCompressZ");
  return scope.keep(answer(t, new_collected_block(stream.data(), stream.size())));
}

// Takes its operand as mxUncompressJPEG does, as a block record or raw bytes, and answers a newly
// allocated collected block.
qn_sexp* qn_mxUncomressZ(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  matrix_token* t = token_of_env(env);
  if (t == nullptr) return nullptr;
  GcScope scope("mxUncomressZ");
  mx_block_record* r = block_record_of(ops_operand(item(form, 1)));
  if (r == nullptr) return wrong_kind(form, "mxUncomressZ");
  void* block = mx_uncompress_z(r->data, static_cast<std::size_t>(r->length), kAllocCollected);
  // A stream that cannot be unpacked ends as an error value of the form, so the calling program
  // goes on.
  if (block == nullptr) return wrong_shape(form, "mxUncomressZ", "invalid parameter in mxUncomressZ");
  return scope.keep(answer(t, block));
}

}  // namespace

void init_compression_builtins(qnisp_env* env) {
  register_native(env, "mxCompressJPEG", qn_mxCompressJPEG, 1, nullptr, 2, 2);
  register_native(env, "mxUncompressJPEG", qn_mxUncompressJPEG, 1, nullptr, 2, 2);
  register_native(env, "mxCompressZ", qn_mxCompressZ, 1, nullptr, 2, 2);
  register_native(env, "mxUncomressZ", qn_mxUncomressZ, 1, nullptr, 2, 2);
}
