// The compressed integer and dim-code codings of matrix files, also used
// by the structure builtins. Big-endian; the first byte of a number tells
// its length:
//   first byte  length  value
//   00-3F       2       0 .. 2^14-1 in the low 14 bits
//   40-7F       2       -2^14 .. -1, 15-bit two's complement
//   80-9F       4       2^14 .. 2^29-1 in the low 29 bits
//   A0-BF       4       -2^29 .. -2^14-1, 30-bit two's complement
//   C0-CF       6       2^29 .. 2^44-1 in the low 44 bits
//   D0-DF       6       -2^44 .. -2^29-1, 45-bit two's complement
//   E0-E7       8       2^44 .. 2^59-1 in the low 59 bits
//   E8-EF       8       -2^59 .. -2^44-1, 60-bit two's complement
//   F0          9       F0, then the 8 bytes of the value
// The writer takes the first form whose range holds the value. F1 ends a
// dim code (level, then one number per coordinate) and F2 pads a child
// list; neither begins a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using dim_code = std::int64_t;

inline constexpr unsigned char kDimCodeEnd = 0xF1;
inline constexpr unsigned char kChildListPad = 0xF2;
inline constexpr int kCompressedCodeMax = 9;

// Writes the value's code to out (room for 9 bytes); its length.
int get_compressed_code64(unsigned char* out, std::int64_t value);
// Reads one number from at most `available` bytes: its length, or -1 when
// the bytes are cut short or do not begin a number.
int get_uncompressed_code64(std::int64_t* value, const unsigned char* bytes, std::size_t available);
// Appends the dim code of `dimensions` coordinates and its end byte.
void get_compressed_dim_code(std::vector<unsigned char>* out, const dim_code* code, int dimensions);
// Reads a dim code of exactly `dimensions` coordinates into code (room for
// dimensions + 1 numbers): the bytes used, end byte included, or -1.
int get_uncompressed_dim_code(dim_code* code, int dimensions, const unsigned char* bytes, std::size_t available);
// The dimension count of the dim code at bytes (numbers before the end
// byte, minus one), or -1 when it is damaged or cut short.
int get_dim_code_dimension(const unsigned char* bytes, std::size_t available);
