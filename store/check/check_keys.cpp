// The string keys the checker compares by default.
#include "runtime/lstring.h"
#include "store/check/store_check.h"
#include "store/common/byte_order.h"

#include <cstring>

namespace {

void convert_string_key(unsigned char* key, std::uint64_t length) {
  for (std::uint64_t at = 0; at + 4 <= length; at += 4) {
    std::uint32_t unit;
    std::memcpy(&unit, key + at, 4);
    unit = swap_if_needed(unit);
    std::memcpy(key + at, &unit, 4);
  }
}

int compare_string_keys(const unsigned char* a, std::uint64_t a_length, const unsigned char* b,
                        std::uint64_t b_length) {
  // A key shorter than its payload word compares as the empty string.
  static const l_char empty[1] = {0};
  const l_char* x = a_length >= 4 ? reinterpret_cast<const l_char*>(a + 4) : empty;
  const l_char* y = b_length >= 4 ? reinterpret_cast<const l_char*>(b + 4) : empty;
  return l_strcmp(x, y);
}

}  // namespace

store_check_keys store_check_string_keys() { return {convert_string_key, compare_string_keys}; }
