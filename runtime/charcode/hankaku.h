// Half-width katakana (JIS X 0201, bytes 0xA1-0xDF) to their full-width
// JIS X 0208 forms.
#pragma once

#include "runtime/charcode/code_space.h"

#include <cstdint>

// JIS X 0208 row and cell of the full-width form of bytes 0xA0-0xDF.
extern const std::uint16_t hankaku_table[64];

// 0xC001rrcc for 0xA0-0xDF (0xA0 gives the ideographic space); 63, the
// question mark, for any other byte.
inline l_char hankaku2zenkaku(int byte) {
  if (byte < 0xA0 || byte > 0xDF) return 63;
  return LC_JIS0208 | hankaku_table[byte - 0xA0];
}
