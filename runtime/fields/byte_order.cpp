/*
 * Records the host's byte order in endian_flag for change_endian_words to test; until check_endian
 * has run, the flag is zero and words stay unswapped.
 */
#include "runtime/fields/byte_order.h"

int endian_flag = 0;

void check_endian() {
  const std::uint32_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  endian_flag = first == 1 ? 1 : 0;
}

void change_endian_words(void* record, int count) {
  if (!endian_flag) return;
  auto* bytes = static_cast<unsigned char*>(record);
  for (int i = 0; i < count; ++i, bytes += 4) {
    std::uint32_t w;
    std::memcpy(&w, bytes, 4);
    w = __builtin_bswap32(w);
    std::memcpy(bytes, &w, 4);
  }
}
