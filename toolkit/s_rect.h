// A rectangle of 16-bit coordinates; right and bottom are exclusive.
#pragma once

#include <cstdint>

struct s_rect {
  std::int16_t left = 0;
  std::int16_t top = 0;
  std::int16_t right = 0;
  std::int16_t bottom = 0;
};
