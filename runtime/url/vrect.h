// Integer rectangles and their union.
#pragma once

#include <cstdint>

// Empty when x0 >= x1.
struct vrect {
  std::int32_t x0;
  std::int32_t y0;
  std::int32_t x1;
  std::int32_t y1;
};

// Grows `into` to the union with `other`; an empty `into` becomes a copy of
// `other`.
void marge_vrect(vrect* into, const vrect* other);
