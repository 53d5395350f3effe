// RGB pixels: one 32-bit word per element, red, green and blue from the
// top byte down and 0 in the low byte; and their vector (code 0x1C), which
// is registered so that matrix files can carry colour channels.
#include "matrix/types/rgb.h"

#include "runtime/memory/d_alloc.h"

#include <cstdio>
#include <cstring>

namespace {

std::uint32_t load(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::int64_t rgb_get_size(const mx_type*, const void*) { return 4; }

void* rgb_sexp2md(int* owned, const mx_type*, qn_sexp* value) {
  if (get_type(value) != SEXP_INTEGER) return nullptr;
  // Only the low 32 bits are kept, so the same pixel may arrive as a signed or an unsigned
  // integer.
  const auto v = static_cast<std::uint32_t>(as_integer(value)->value);
  void* element = d_alloc(4);
  std::memcpy(element, &v, 4);
  if (owned != nullptr) *owned = 1;
  return element;
}

qn_sexp* rgb_md2sexp(const mx_type*, void* data) {
  // The top bit of red becomes the sign: 0xFF000000 comes out as -16777216, which rgb_sexp2md
  // turns back into the same word.
  return get_integer(static_cast<std::int32_t>(load(data)), nullptr);
}

int rgb_cmp(const mx_type*, const void* a, const void* b) { return cmp_RGB(load(a), load(b)); }

void rgb_zero(const mx_type*, void* out) { std::memset(out, 0, 4); }

// By default red 0x12, green 0x34 and blue 0x56 print as 12345600. A caller's format must take one
// unsigned int.
void rgb_print(const mx_type*, matrix_string_buffer* out, const void* data, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format != nullptr ? format : "%08x", load(data));
  out_matrix_string_buffer(out, text);
}

int rgb_vcmp(const mx_type*, const void* a, const void* b) {
  matrix_dh_set x{}, y{};
  get_matrix_dh_set(&x, const_cast<void*>(a));
  get_matrix_dh_set(&y, const_cast<void*>(b));
  return cmp_dh_set(&x, &y);
}

}  // namespace

int cmp_RGB(std::uint32_t a, std::uint32_t b) {
  // Blue decides before green and green before red, so this is not the order of the words as
  // numbers: 0x01000000 sorts before 0x00000100, because the blue bytes 0 and 1 differ first.
  for (int shift = 0; shift < 32; shift += 8) {
    const unsigned x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The extern declaration in rgb.h gives this const object external linkage; without it the table
// would be local to this file. The null slots mean that pixels have no thinning, no arithmetic and
// no value for one.
const mx_type mx_type_RGB = {
    kMxRgb, nullptr, rgb_get_size, rgb_sexp2md, rgb_md2sexp, rgb_cmp, mxt_vector_copy, mxt_alloc_copy,
    xx_mxt_alloc_data, mxt_free_data, nullptr, nullptr, nullptr, nullptr, mxt_endian_int32, mxt_endian_int32,
    mxt_convert_basic_to_net, mxt_convert_basic_to_host, nullptr, nullptr, nullptr, nullptr, nullptr, rgb_zero,
    nullptr, rgb_print};

const mx_type mx_type_RGB_v = {
    kMxRgb | kMxVectorFlag, &mx_type_RGB, mxt_vector_get_size, mxt_vector_sexp2md, mxt_vector_md2sexp, rgb_vcmp,
    mxt_vector_copy, mxt_alloc_copy, xx_mxt_alloc_vector, mxt_free_data, nullptr, nullptr, nullptr, nullptr,
    mxt_endian_vector_to_net, mxt_endian_vector_to_host, mxt_convert_basic_to_net, mxt_convert_basic_to_host,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, mxt_print_vector};

// Both calls are needed, since the scalar and the vector have separate codes.
void register_rgb_types() {
  insert_matrix_type_table(&mx_type_RGB);
  insert_matrix_type_table(&mx_type_RGB_v);
}
