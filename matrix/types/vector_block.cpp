// The vector block's header, its checked reading from QN values, the data
// handle, and the registry of descriptors.
#include "lang/heap/gc.h"
#include "matrix/types/mx_type.h"

#include <cstring>

// Reads and checks the header that opens a vector block, and keeps the table that leads from a
// type code to its descriptor. A block is taken from a language value by looking up the code in
// its second byte and checking the value against that descriptor. Handles and results point into
// the block itself, so it must outlive them.
const mx_type* mtx_type_tbl[32];

// Copied out by memcpy, as the block may be unaligned. The count is signed, so a damaged header
// can give a negative one.
std::int32_t vec_dims(const void* b) {
  std::int16_t n;
  std::memcpy(&n, static_cast<const unsigned char*>(b) + 2, 2);
  return n;
}

std::int32_t vec_size(const void* b, int i) {
  std::int32_t s;
  std::memcpy(&s, static_cast<const unsigned char*>(b) + 4 + 4 * i, 4);
  return s;
}

// No dimensions means one element; a size of 0 makes the vector empty.
std::int64_t vec_count(const void* b) {
  std::int64_t count = 1;
  int n = vec_dims(b);
  for (int i = 0; i < n; ++i) count *= vec_size(b, i);
  return count;
}

std::int32_t vector_header_length(int n, int e) {
  std::int32_t h = 4 + 4 * n;
  // Rounds up so that elements start at a multiple of their size: 12 becomes 16 for e = 8. Sizes 0
  // and 1 need no padding.
  if (e > 1) h = (h + e - 1) / e * e;
  return h;
}

namespace {

// The bytes a block of this header needs, or -1 when the header is not
// one a descriptor of that code could have made (negative sizes, a header
// length that is not the computed one, more elements than memory holds).
std::int64_t needed_bytes(const mx_type* t, const unsigned char* bytes, std::int64_t length) {
  if (length < 4) return -1;
  int n = vec_dims(bytes);
  // Makes sure the sizes lie inside the given length before they are read.
  if (n < 0 || n > 30 || 4 + 4 * static_cast<std::int64_t>(n) > length) return -1;
  bool bits = (t->code & 15) == kMxBit;
  std::int64_t e = bits ? 0 : t->base->get_size(t->base, nullptr);
  if (vec_h(bytes) != vector_header_length(n, static_cast<int>(e))) return -1;
  std::int64_t count = 1;
  for (int i = 0; i < n; ++i) {
    std::int32_t s = vec_size(bytes, i);
    if (s < 0) return -1;
    if (s != 0 && count > (std::int64_t{1} << 40) / s) return -1;
    count *= s;
  }
  // Bits are packed eight to a byte and rounded up, so 10 of them take 2 bytes.
  return vec_h(bytes) + (bits ? (count + 7) / 8 : count * e);
}

}  // namespace

void* vector_block_of(const mx_type* t, qn_sexp* value) {
  if (t == nullptr || t->base == nullptr) return nullptr;
  switch (get_type(value)) {
    case SEXP_POINTER: {
      // A pointer carries no length, so just the code is compared; a raw value can be measured
      // against its header.
      void* block = as_pointer(value)->target;
      if (block == nullptr || vec_code(block) != t->code) return nullptr;
      return block;
    }
    case SEXP_RAW: {
      qn_raw* raw = as_raw(value);
      if (raw->data == nullptr || raw->length < 4 || vec_code(raw->data) != t->code) return nullptr;
      // String vectors hold addresses: raw bytes never stand for one.
      if (t->code == (kMxString | kMxVectorFlag)) return nullptr;
      std::int64_t need = needed_bytes(t, raw->data, raw->length);
      if (need < 0 || need > raw->length) return nullptr;
      return raw->data;
    }
    default:
      return nullptr;
  }
}

void* any_vector_block_of(qn_sexp* value, const mx_type** type_out) {
  *type_out = nullptr;
  int type = get_type(value);
  unsigned char* bytes = nullptr;
  if (type == SEXP_POINTER) bytes = static_cast<unsigned char*>(as_pointer(value)->target);
  // The code is the second byte, so two bytes must exist before it is read.
  if (type == SEXP_RAW && as_raw(value)->length >= 2) bytes = as_raw(value)->data;
  if (bytes == nullptr) return nullptr;
  const mx_type* t = get_matrix_data_type(vec_code(bytes));
  if (t == nullptr || t->base == nullptr) return nullptr;
  void* block = vector_block_of(t, value);
  if (block != nullptr) *type_out = t;
  return block;
}

const mx_type* get_matrix_dh_set(matrix_dh_set* handle, void* block) {
  const mx_type* t = get_matrix_data_type(vec_code(block));
  handle->block = block;
  // Null for an unregistered code, though the other fields are still filled.
  handle->type = t;
  handle->sizes = reinterpret_cast<std::int32_t*>(static_cast<unsigned char*>(block) + 4);
  handle->count = vec_count(block);
  handle->data = vec_data(block);
  return t;
}

// Orders by code, then dimension count, then sizes. Zero means the same shape; elements are not
// looked at.
int cmp_dh_set(const matrix_dh_set* a, const matrix_dh_set* b) {
  auto sign = [](std::int64_t x, std::int64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  int c = sign(vec_code(a->block), vec_code(b->block));
  if (c != 0) return c;
  int n = vec_dims(a->block);
  c = sign(n, vec_dims(b->block));
  if (c != 0) return c;
  for (int i = 0; i < n; ++i) {
    c = sign(vec_size(a->block, i), vec_size(b->block, i));
    if (c != 0) return c;
  }
  return 0;
}

void insert_matrix_type_table(const mx_type* t) {
  // A code outside the table is ignored, and a second entry for the same code replaces the first.
  if (t != nullptr && t->code >= 0 && t->code < 32) mtx_type_tbl[t->code] = t;
}

const mx_type* get_matrix_data_type(int code) {
  if (code < 0 || code >= 32) return nullptr;
  return mtx_type_tbl[code];
}
