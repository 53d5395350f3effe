// The RGB element type (code 12) and its vector (0x1C).
#pragma once

#include "matrix/types/mx_type.h"

extern const mx_type mx_type_RGB;
extern const mx_type mx_type_RGB_v;
// Byte by byte from the least significant: -1, 0 or 1.
int cmp_RGB(std::uint32_t a, std::uint32_t b);
void register_rgb_types();
