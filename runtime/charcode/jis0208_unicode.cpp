/*
 * Maps single characters between JIS X 0208 and Unicode, by direct index one way and binary search
 * the other, with LC_NONE for characters without a counterpart.
 */
#include "runtime/charcode/jis0208_unicode.h"

#include <algorithm>

l_char jis0208_to_unicode(l_char code) {
  if (!is_jis0208_char(code)) return LC_NONE;
  const int row = (code >> 8) & 0xFF;
  const int cell = code & 0xFF;
  // Rows and cells count from 0x21: 0x3021 gives 15 * 94 + 0 = 1410.
  const std::uint16_t u = jis0208_to_unicode_table[(row - 0x21) * 94 + (cell - 0x21)];
  return u == 0 ? LC_NONE : u;
}

l_char unicode_to_jis0208(l_char unicode) {
  if (unicode < 0x80 || unicode > 0xFFFF) return LC_NONE;
  const jis0208_pair* end = unicode_to_jis0208_table + unicode_to_jis0208_count;
  const jis0208_pair* it = std::lower_bound(
      unicode_to_jis0208_table, end, unicode,
      [](const jis0208_pair& p, l_char u) { return p.unicode < u; });
  if (it == end || it->unicode != unicode) return LC_NONE;
  return LC_JIS0208 | it->jis;
}
