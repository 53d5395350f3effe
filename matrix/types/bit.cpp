// The bit element (one byte, 0 or 1) and the bit vector, whose elements
// are packed eight to a byte from the least significant bit.
#include "lang/heap/heap.h"
#include "lang/values/value.h"
#include "matrix/types/descriptors.h"
#include "matrix/ops/ops_builtins.h"
#include "matrix/types/rgb.h"
#include "matrix/types/string_types.h"
#include "runtime/memory/d_alloc.h"

#include <cstdio>
#include <cstring>

namespace {

// A lone bit takes a whole byte; only the vector packs them, hence its own size function.
std::int64_t bit_get_size(const mx_type*, const void*) { return 1; }

// Any nonzero integer becomes 1, and anything but an integer gives null. The byte is newly
// allocated, and `owned` tells the caller to free it.
void* bit_sexp2md(int* owned, const mx_type*, qn_sexp* value) {
  if (get_type(value) != SEXP_INTEGER) return nullptr;
  auto* b = static_cast<std::uint8_t*>(d_alloc(1));
  *b = as_integer(value)->value != 0 ? 1 : 0;
  if (owned != nullptr) *owned = 1;
  return b;
}

qn_sexp* bit_md2sexp(const mx_type*, void* data) {
  return get_integer(*static_cast<std::uint8_t*>(data) != 0 ? 1 : 0, nullptr);
}

int bit_cmp(const mx_type*, const void* a, const void* b) {
  std::uint8_t x = *static_cast<const std::uint8_t*>(a), y = *static_cast<const std::uint8_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The source is reduced to 0 or 1 before it is stored, so a byte of 5 is kept as 1; a null source
// gives 0.
void* bit_alloc_data(const mx_type* t, int kind, const void* source, void* pool, const char* file, int line) {
  std::uint8_t normal = source != nullptr && *static_cast<const std::uint8_t*>(source) != 0 ? 1 : 0;
  return xx_mxt_alloc_data(t, kind, &normal, pool, file, line);
}

// The value is passed as an int, so a caller's format must take exactly that. Output beyond 1023
// characters is cut off.
void print_bit(const mx_type*, matrix_string_buffer* out, const void* data, const char* format) {
  char text[1024];
  std::snprintf(text, sizeof text, format != nullptr ? format : "%i",
                static_cast<int>(*static_cast<const std::int8_t*>(data)));
  out_matrix_string_buffer(out, text);
}

// The bits are rounded up to whole bytes: 12 bits after an 8-byte header make 10 bytes.
std::int64_t bitv_get_size(const mx_type*, const void* block) { return vec_h(block) + (vec_count(block) + 7) / 8; }

// The handles are compared first, and the data only when they are equal. The first differing byte
// then decides, taken as an unsigned number.
int bitv_cmp(const mx_type*, const void* a, const void* b) {
  matrix_dh_set ha, hb;
  get_matrix_dh_set(&ha, const_cast<void*>(a));
  get_matrix_dh_set(&hb, const_cast<void*>(b));
  int c = cmp_dh_set(&ha, &hb);
  if (c != 0) return c;
  std::int64_t bytes = (ha.count + 7) / 8;
  int rest = static_cast<int>(ha.count % 8);
  for (std::int64_t k = 0; k < bytes; ++k) {
    unsigned x = ha.data[k], y = hb.data[k];
    // Bits past the count in the last byte carry no meaning and may differ between equal vectors,
    // so they are masked off. With 10 bits, rest is 2 and the mask is 3.
    if (k == bytes - 1 && rest != 0) {
      x &= (1u << rest) - 1;
      y &= (1u << rest) - 1;
    }
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

void* alloc_bitv(const mx_type* t, int kind, const void* shape_pointer, void* pool, const char* file, int line) {
  const auto* shape = static_cast<const vector_shape*>(shape_pointer);
  int n = shape->dimensions;
  // Packed bits need no alignment, so the header has no padding: two dimensions give 12 bytes.
  std::int32_t h = 4 + 4 * n;
  std::int64_t count = 1;
  for (int i = 0; i < n && count >= 0; ++i) {
    std::int32_t s = shape->sizes[i];
    // Dividing first catches an overflow before the product is formed, and the test for 0 keeps
    // the division valid. A negative size or too large a product sets -1, which ends the loop and
    // is refused before anything is allocated.
    count = s < 0 || (s != 0 && count > kMaxMatrixBlockBytes / s) ? -1 : count * s;
  }
  std::int64_t size = h + (count + 7) / 8;
  // Collected blocks take the gc_text mark in the argument that otherwise carries the pool.
  void* mark_or_pool = kind == kAllocCollected ? reinterpret_cast<void*>(&gc_text) : pool;
  if (count < 0 || count > kMaxMatrixBlockBytes * 8) return nullptr;
  auto* bytes = static_cast<unsigned char*>(xx_atype_alloc(size, kind, mark_or_pool, file, line));
  if (bytes == nullptr) return nullptr;
  bytes[0] = static_cast<unsigned char>(h);
  bytes[1] = static_cast<unsigned char>(t->code);
  auto dims = static_cast<std::int16_t>(n);
  std::memcpy(bytes + 2, &dims, 2);
  if (n > 0) std::memcpy(bytes + 4, shape->sizes, 4 * static_cast<std::size_t>(n));
  // Whole bytes are filled, so a fill of 1 also sets the unused bits of the last byte; bitv_cmp
  // masks these. Without a fill the data are not written here.
  if (shape->fill != nullptr)
    std::memset(bytes + h, *static_cast<const std::uint8_t*>(shape->fill) != 0 ? 0xFF : 0x00,
                static_cast<std::size_t>(size - h));
  return bytes;
}

}  // namespace

// The slots are filled by position, so an entry added or dropped would shift all that follow. A
// single byte has no byte order, hence the two mxt_endian_nothing entries.
const mx_type mx_type_bit = {kMxBit, nullptr, bit_get_size, bit_sexp2md, bit_md2sexp, bit_cmp, mxt_vector_copy,
                             mxt_alloc_copy, bit_alloc_data, mxt_free_data, nullptr, nullptr, nullptr, nullptr,
                             mxt_endian_nothing, mxt_endian_nothing, mxt_convert_basic_to_net,
                             mxt_convert_basic_to_host, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             print_bit};

// Size, comparison and allocation are its own because they depend on the packing; copying,
// conversion and freeing use the shared functions.
const mx_type mx_type_bit_v = {kMxBit | kMxVectorFlag, &mx_type_bit, bitv_get_size, mxt_vector_sexp2md,
                               mxt_vector_md2sexp, bitv_cmp, mxt_vector_copy, mxt_alloc_copy, alloc_bitv,
                               mxt_free_data, nullptr, nullptr, nullptr, nullptr, mxt_endian_vector_to_net,
                               mxt_endian_vector_to_host, mxt_convert_basic_to_net, mxt_convert_basic_to_host,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Blocks are decoded by looking their type code up in this table, so registration has to come
// first. The RGB, string and block record descriptors are added by their own functions.
void register_element_types() {
  const mx_type* all[] = {&mx_type_bit,     &mx_type_bit_v,    &mx_type_int8,    &mx_type_int8_v,
                          &mx_type_uint8,   &mx_type_uint8_v,  &mx_type_int16,   &mx_type_int16_v,
                          &mx_type_uint16,  &mx_type_uint16_v, &mx_type_int32,   &mx_type_int32_v,
                          &mx_type_uint32,  &mx_type_uint32_v, &mx_type_int64,   &mx_type_int64_v,
                          &mx_type_uint64,  &mx_type_uint64_v, &mx_type_float,   &mx_type_float_v,
                          &mx_type_double,  &mx_type_double_v};
  for (const mx_type* t : all) insert_matrix_type_table(t);
  register_rgb_types();
  register_string_types();
  register_ops_types();
}
