// The Unicode encodings and the Japanese ones meet through the equivalence
// tables: a code of another character set is written in a Unicode encoding
// as the Unicode character of the same character, and a Unicode character
// in a Japanese encoding as its JIS X 0208 code.
#pragma once

#include "runtime/charcode/code_space.h"
#include "runtime/charset/charset.h"

// The Unicode scalar value of a code of one of the other sets (a negative
// code); LC_NONE when the character has none.
inline l_char other_set_to_unicode(l_char code) { return code_convert(code, 0); }

// The JIS X 0208 code of a character outside ASCII and JIS X 0208; LC_NONE
// when it has none.
inline l_char to_jis0208_char(l_char code) {
  const l_char j = code_convert(code, LC_JIS0208);
  return is_jis0208_char(j) ? j : LC_NONE;
}
