// The 32-bit code space of internal characters: Unicode scalar values below
// 0x80000000, blocks of other character sets above, each block selected by
// a mask that depends on where the code lies.
#pragma once

#include "runtime/lstring.h"

#include <cstdint>

// No character: ends code-range lists and is the not-found answer.
constexpr l_char LC_NONE = static_cast<l_char>(0xDFFFFFFFu);
// JIS X 0208 by row and cell: 0xC001rrcc, row and cell 0x21-0x7E.
constexpr l_char LC_JIS0208 = static_cast<l_char>(0xC0010000u);
constexpr l_char LC_BLOCK16_MASK = static_cast<l_char>(0xFFFF0000u);

// A code range {code, mask}; lists of them end with a code of LC_NONE.
struct code_range {
  l_char code;
  l_char mask;
};

// The mask that selects the block of a code.
std::int32_t get_lc_mask(l_char code);

// x lies in the range when it equals the range's code or agrees with it on
// the bits of the range's mask joined with x's own block mask.
inline bool in_code_range(l_char x, const code_range& range) {
  if (x == range.code) return true;
  const std::uint32_t bits = static_cast<std::uint32_t>(range.mask | get_lc_mask(x));
  return ((static_cast<std::uint32_t>(x) ^ static_cast<std::uint32_t>(range.code)) & bits) == 0;
}

// True when x lies in one of the ranges of a list (false for a null list).
bool in_code_ranges(l_char x, const code_range* list);

// A JIS X 0208 code whose row and cell are both 0x21-0x7E: what the
// Japanese encodings can write.
inline bool is_jis0208_char(l_char code) {
  if ((code & LC_BLOCK16_MASK) != LC_JIS0208) return false;
  const int row = (code >> 8) & 0xFF;
  const int cell = code & 0xFF;
  return row >= 0x21 && row <= 0x7E && cell >= 0x21 && cell <= 0x7E;
}

inline l_char make_jis0208(int row, int cell) { return LC_JIS0208 | (row << 8) | cell; }
