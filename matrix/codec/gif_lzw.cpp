#include "matrix/codec/gif_lzw.h"

namespace {

// Codes are at most 12 bits: 4096 table entries.
constexpr int kTableSize = 4096;

constexpr std::uint16_t code_mask[13] = {0,     0x1,   0x3,   0x7,   0xF,   0x1F, 0x3F,
                                         0x7F,  0xFF,  0x1FF, 0x3FF, 0x7FF, 0xFFF};

// The rows of an interlaced image come in four passes.
constexpr std::int32_t kPassStart[4] = {0, 4, 2, 1};
constexpr std::int32_t kPassStep[4] = {8, 8, 4, 2};

// Codes least significant bit first across the bytes of the data
// sub-blocks, each a length byte and that many bytes; nothing is read past
// the end of the data.
struct BitReader {
  const unsigned char* at;
  const unsigned char* end;
  std::uint32_t block_left = 0;
  std::uint32_t bits = 0;
  int bit_count = 0;

  bool next_byte(std::uint32_t* byte) {
    if (block_left == 0) {
      if (at >= end) return false;
      block_left = *at++;
      if (block_left == 0) return false;  // the terminator: no more data
    }
    if (at >= end) return false;
    *byte = *at++;
    --block_left;
    return true;
  }

  // The next code of `size` bits, or -1 when the data end first.
  int code(int size) {
    while (bit_count < size) {
      std::uint32_t byte;
      if (!next_byte(&byte)) return -1;
      bits |= byte << bit_count;
      bit_count += 8;
    }
    const int value = static_cast<int>(bits & code_mask[size]);
    bits >>= size;
    bit_count -= size;
    return value;
  }
};

// Where the decoded indices go: rows from the top, or the interlace passes.
struct RowPlacement {
  unsigned char* indices;
  std::int32_t width;
  std::int32_t height;
  bool interlaced;
  std::int32_t row = 0;
  std::int32_t step = 1;
  int pass = 0;
  unsigned char* line = nullptr;
  std::int32_t column = 0;

  void start() {
    row = 0;
    pass = 0;
    step = interlaced ? kPassStep[0] : 1;
    line = indices;
    column = 0;
  }

  // The next row of the order; false past the last (the image is full).
  bool next_row() {
    row += step;
    if (interlaced) {
      // A pass whose first row lies beyond the image is skipped.
      while (row >= height) {
        if (++pass == 4) return false;
        row = kPassStart[pass];
        step = kPassStep[pass];
      }
    } else if (row >= height) {
      return false;
    }
    line = indices + static_cast<std::size_t>(row) * width;
    column = 0;
    return true;
  }

  // False once the image is full: more indices would be an error.
  bool put(unsigned char index) {
    line[column] = index;
    if (++column == width) return next_row();
    return true;
  }
};

}  // namespace

void lzw_decode_func(gif_input* input, unsigned char* indices, std::int32_t width, std::int32_t height,
                     bool interlaced) {
  if (input->at >= input->end) return;
  const int minimum = *input->at++;
  if (minimum <= 1 || minimum >= 10) return;
  const int clear = 1 << minimum;
  const int ending = clear + 1;
  const int first_free = clear + 2;
  int code_size = minimum + 1;
  int next_free = first_free;
  int maximum = 1 << code_size;

  // Only the entries below next_free are read (a chain reaching past them
  // is a fault), so the tables need no clearing.
  std::uint16_t prefix[kTableSize];
  unsigned char suffix[kTableSize];
  // A string is at most the table's length plus the repeated first byte.
  unsigned char stack[kTableSize + 2];

  BitReader reader{input->at, input->end};
  RowPlacement rows{indices, width, height, interlaced};
  rows.start();
  int old_code = 0;
  int first_byte = 0;
  for (;;) {
    int code = reader.code(code_size);
    if (code < 0 || code == ending) break;
    if (code == clear) {
      code_size = minimum + 1;
      next_free = first_free;
      maximum = 1 << code_size;
      do {
        code = reader.code(code_size);
      } while (code == clear);
      if (code < 0 || code == ending) break;
      if (code >= next_free) code = 0;
      old_code = first_byte = code;
      if (!rows.put(static_cast<unsigned char>(code))) break;
      continue;
    }
    int k = code;
    int depth = 0;
    if (k >= next_free) {
      // The string being defined: the last one and its own first byte.
      stack[depth++] = static_cast<unsigned char>(first_byte);
      k = old_code;
    }
    while (k >= first_free) {
      // Only a hostile stream names an entry not yet made, or chains
      // further than the table has entries.
      if (k >= next_free || depth == kTableSize) {
        input->at = reader.at;
        return;
      }
      stack[depth++] = suffix[k];
      k = prefix[k];
    }
    stack[depth++] = static_cast<unsigned char>(k);
    if (next_free < maximum) {
      suffix[next_free] = static_cast<unsigned char>(k);
      prefix[next_free] = static_cast<std::uint16_t>(old_code);
      ++next_free;
      first_byte = k;
      old_code = code;
    }
    if (next_free >= maximum && code_size < 12) {
      maximum <<= 1;
      ++code_size;
    }
    while (depth > 0) {
      if (!rows.put(stack[--depth])) {
        input->at = reader.at;
        return;
      }
    }
  }
  input->at = reader.at;
}
