/*
 * Sorts codes into blocks by their top bits and tests them against range lists through the masks
 * that result.
 */
#include "runtime/charcode/code_space.h"

std::int32_t get_lc_mask(l_char code) {
  // Compared unsigned, since codes from 0x80000000 up are negative as l_char; 0xC0012121 gets
  // 0xFFFF0000, hence block 0xC0010000.
  const std::uint32_t c = static_cast<std::uint32_t>(code);
  if (c < 0x80000000u) return static_cast<std::int32_t>(0x80000000u);
  if (c < 0xC0000000u) return static_cast<std::int32_t>(0xFF000000u);
  if (c < 0xE0000000u) return static_cast<std::int32_t>(0xFFFF0000u);
  if (c < 0xF0000000u) return static_cast<std::int32_t>(0xFFFFFF00u);
  return static_cast<std::int32_t>(0xFFFFFF80u);
}

bool in_code_ranges(l_char x, const code_range* list) {
  if (list == nullptr) return false;
  for (; list->code != LC_NONE; ++list) {
    if (in_code_range(x, *list)) return true;
  }
  return false;
}
