// The compressed integer and dim-code codings (forms in mx_code.h).
#include "matrix/file/mx_code.h"

namespace {

void put_bytes(unsigned char* out, std::uint64_t word, int length) {
  for (int i = length - 1; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(word);
    word >>= 8;
  }
}

std::uint64_t take_bytes(const unsigned char* bytes, int length) {
  std::uint64_t word = 0;
  for (int i = 0; i < length; ++i) word = (word << 8) | bytes[i];
  return word;
}

// The low `bits` bits of word read as a two's complement number.
std::int64_t sign_extend(std::uint64_t word, int bits) {
  // The shift needs bits below 64; the decoder passes 15, 30, 45 or 60. The mask first cuts the
  // tag away and then, inverted, fills the upper bits: 7F FF read with 15 bits has bit 14 set and
  // becomes -1.
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  word &= mask;
  if ((word >> (bits - 1)) & 1) word |= ~mask;
  return static_cast<std::int64_t>(word);
}

struct code_form {
  int length;
  std::uint64_t tag;      // the fixed top bits, in place
  int bits;               // value bits kept (with the sign bit for negatives)
};

}  // namespace

int get_compressed_code64(unsigned char* out, std::int64_t value) {
  const std::uint64_t u = static_cast<std::uint64_t>(value);
  code_form form{};
  // A zero tag serves both signs here, because the kept sign bit at position 14 itself lifts the
  // first byte to 40-7F. 16383 gives 3F FF, -1 gives 7F FF, and 16384 falls through to four bytes,
  // 80 00 40 00.
  if (value >= 0 && value < (std::int64_t{1} << 14)) form = {2, 0, 14};
  else if (value < 0 && value >= -(std::int64_t{1} << 14)) form = {2, 0, 15};
  else if (value >= 0 && value < (std::int64_t{1} << 29)) form = {4, 0x80000000u, 29};
  else if (value < 0 && value >= -(std::int64_t{1} << 29)) form = {4, 0x80000000u, 30};
  else if (value >= 0 && value < (std::int64_t{1} << 44)) form = {6, 0xC00000000000u, 44};
  else if (value < 0 && value >= -(std::int64_t{1} << 44)) form = {6, 0xC00000000000u, 45};
  else if (value >= 0 && value < (std::int64_t{1} << 59)) form = {8, 0xE000000000000000u, 59};
  else if (value < 0 && value >= -(std::int64_t{1} << 59)) form = {8, 0xE000000000000000u, 60};
  else {
    out[0] = 0xF0;
    put_bytes(out + 1, u, 8);
    return 9;
  }
  // A negative value has ones above its kept bits, so the mask must come before the tag is merged
  // or they would overwrite it.
  put_bytes(out, form.tag | (u & ((std::uint64_t{1} << form.bits) - 1)), form.length);
  return form.length;
}

int get_uncompressed_code64(std::int64_t* value, const unsigned char* bytes, std::size_t available) {
  if (available == 0) return -1;
  const unsigned char first = bytes[0];
  int length, bits;
  bool negative;
  if (first < 0x40) length = 2, bits = 14, negative = false;
  else if (first < 0x80) length = 2, bits = 15, negative = true;
  else if (first < 0xA0) length = 4, bits = 29, negative = false;
  else if (first < 0xC0) length = 4, bits = 30, negative = true;
  else if (first < 0xD0) length = 6, bits = 44, negative = false;
  else if (first < 0xE0) length = 6, bits = 45, negative = true;
  else if (first < 0xE8) length = 8, bits = 59, negative = false;
  else if (first < 0xF0) length = 8, bits = 60, negative = true;
  else if (first == 0xF0) {
    if (available < 9) return -1;
    *value = static_cast<std::int64_t>(take_bytes(bytes + 1, 8));
    return 9;
  } else {
    // F1 to FF land here, so the end byte and the padding byte are refused as numbers.
    return -1;
  }
  // The first byte alone gave the length, so the rest is checked before it is read.
  if (available < static_cast<std::size_t>(length)) return -1;
  const std::uint64_t word = take_bytes(bytes, length);
  *value = negative ? sign_extend(word, bits) : static_cast<std::int64_t>(word & ((std::uint64_t{1} << bits) - 1));
  return length;
}

void get_compressed_dim_code(std::vector<unsigned char>* out, const dim_code* code, int dimensions) {
  unsigned char piece[kCompressedCodeMax];
  for (int i = 0; i <= dimensions; ++i) {
    const int n = get_compressed_code64(piece, code[i]);
    out->insert(out->end(), piece, piece + n);
  }
  // F1 may also occur inside a number, so readers step number by number to this end byte and do
  // not search for it.
  out->push_back(kDimCodeEnd);
}

int get_uncompressed_dim_code(dim_code* code, int dimensions, const unsigned char* bytes, std::size_t available) {
  std::size_t used = 0;
  for (int i = 0; i <= dimensions; ++i) {
    const int n = get_uncompressed_code64(&code[i], bytes + used, available - used);
    if (n < 0) return -1;
    used += static_cast<std::size_t>(n);
  }
  // A code with more coordinates fails here, as another number stands in place of the end byte;
  // one with fewer already failed in the loop, on F1.
  if (used >= available || bytes[used] != kDimCodeEnd) return -1;
  return static_cast<int>(used + 1);
}

int get_dim_code_dimension(const unsigned char* bytes, std::size_t available) {
  std::size_t used = 0;
  int numbers = 0;
  while (used < available && bytes[used] != kDimCodeEnd) {
    std::int64_t ignored;
    const int n = get_uncompressed_code64(&ignored, bytes + used, available - used);
    if (n < 0) return -1;
    used += static_cast<std::size_t>(n);
    ++numbers;
  }
  // An end byte at the very start is damage, since the level is missing. A level and two small
  // coordinates take six bytes before F1, count three numbers and return 2.
  if (used >= available || numbers == 0) return -1;
  return numbers - 1;
}
