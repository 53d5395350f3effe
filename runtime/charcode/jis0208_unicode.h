// JIS X 0208 and Unicode, character for character, for the places where
// internal text must reach the system in a Unicode encoding (file names).
#pragma once

#include "runtime/charcode/code_space.h"

#include <cstdint>

struct jis0208_pair {
  std::uint16_t unicode;
  std::uint16_t jis;  // row << 8 | cell
};

extern const std::uint16_t jis0208_to_unicode_table[94 * 94];
// Sorted by Unicode value.
extern const jis0208_pair unicode_to_jis0208_table[];
extern const int unicode_to_jis0208_count;

// The Unicode character of a JIS X 0208 code, or LC_NONE.
l_char jis0208_to_unicode(l_char code);
// The JIS X 0208 code (0xC001rrcc) of a Unicode character, or LC_NONE.
l_char unicode_to_jis0208(l_char unicode);
