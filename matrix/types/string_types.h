// Strings (element type 14), their vector (0x1E) and language values (15).
//
// String vector block: the vector header (header length 4 + 4n, code
// 0x1E, n, the sizes), then one pointer-sized slot per element holding a
// zero-terminated UTF-8 string owned by the block, or null.
// Its stored form (network and matrix files):
//   0      2    type code 0x001E, big-endian
//   2      2    dimension count n, big-endian
//   4      4n   the sizes, big-endian, dimension 0 first
//   4+4n   ..   every element in linear order: its bytes and a zero; a
//               null element is a single zero byte (so "" reads back null)
// A language value element is a collector holder of the library whose
// value is any QN value.
#pragma once

#include "matrix/types/mx_type.h"

#include <cstddef>
#include <cstdint>

extern const mx_type mx_type_string;
extern const mx_type mx_type_string_v;
extern const mx_type mx_type_sexp;

// The element slot k of a string vector.
const char* stringv_element(const void* block, std::int64_t k);
void set_stringv_element(void* block, std::int64_t k, char* text);
// The bytes a stored string vector takes when it lies whole within
// `available` bytes, else -1.
std::int64_t stored_stringv_size(const unsigned char* bytes, std::uint64_t available);
void register_string_types();
