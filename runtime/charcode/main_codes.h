// The code ranges the built-in encodings carry.
#pragma once

#include "runtime/charcode/code_space.h"

inline constexpr l_char kAsciiMask = static_cast<l_char>(0xFFFFFF80u);

inline constexpr code_range ascii_main_code[] = {{0, kAsciiMask}, {LC_NONE, 0}};
// JIS X 0208 and ASCII: the three Japanese encodings.
inline constexpr code_range japanese_main_code[] = {
    {LC_JIS0208, LC_BLOCK16_MASK}, {0, kAsciiMask}, {LC_NONE, 0}};
// Every code 0-0x7FFFFFFF: the Unicode encodings.
inline constexpr code_range unicode_main_code[] = {{0, static_cast<l_char>(0x80000000u)}, {LC_NONE, 0}};
