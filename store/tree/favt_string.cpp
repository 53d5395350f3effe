// String keys of the trees: a payload word of the user's, then a
// zero-terminated string of 32-bit character codes.
#include "runtime/lstring.h"
#include "store/common/byte_order.h"
#include "store/tree/favt.h"

#include <cstring>

int favt_cmp_string_1(const void* node_key, const void* key) {
  const auto* a = reinterpret_cast<const l_char*>(static_cast<const unsigned char*>(node_key) + 4);
  const auto* b = reinterpret_cast<const l_char*>(static_cast<const unsigned char*>(key) + 4);
  return l_strcmp(a, b);
}

void favt_string_endian(void* key, int length) {
  auto* bytes = static_cast<unsigned char*>(key);
  for (int at = 0; at + 4 <= length; at += 4) {
    std::uint32_t unit;
    std::memcpy(&unit, bytes + at, 4);
    unit = swap_if_needed(unit);
    std::memcpy(bytes + at, &unit, 4);
  }
}
