// String keys of the trees: a payload word of the user's, then a
// zero-terminated string of 32-bit character codes.
#include "runtime/lstring.h"
#include "store/common/byte_order.h"
#include "store/tree/favt.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The compare's block reads may run past a key's terminator (never past
// its page), which the address sanitizer would report.
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__)
#define FAVT_STRING_BLOCKS 1
#endif

namespace {

#if FAVT_STRING_BLOCKS
// How many whole blocks may be read one after another from `at` without
// crossing into the next page; a block read that stays in the page of a
// string's own bytes cannot fault, even where it runs past the terminator.
constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kBlock = 16;
std::uintptr_t blocks_in_page(const l_char* at) {
  return (kPage - (reinterpret_cast<std::uintptr_t>(at) & (kPage - 1))) / kBlock;
}

// A byte mask of the block at a against the block at b: set for each byte
// of a character that is equal in both and not the terminator.
std::uint32_t going_mask(const l_char* a, const l_char* b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const __m128i going = _mm_andnot_si128(_mm_cmpeq_epi32(x, _mm_setzero_si128()), _mm_cmpeq_epi32(x, y));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(going));
}
#endif

// Advances both strings past their common run of non-zero characters,
// four at a time, so that the characters left under a and b are the first
// that differ or a shared terminator. Keys of one tree share long
// prefixes (a URL's scheme, host and path), so most of a compare is here;
// the page test is made once for all the blocks up to the nearer page end.
void skip_common_blocks(const l_char*& a, const l_char*& b) {
#if FAVT_STRING_BLOCKS
  for (;;) {
    const std::uintptr_t blocks = std::min(blocks_in_page(a), blocks_in_page(b));
    if (blocks == 0) return;
    for (std::uintptr_t i = 0; i < blocks; ++i) {
      const std::uint32_t going = going_mask(a, b);
      if (going != 0xffffu) {
        const int chars = __builtin_ctz(~going) / 4;
        a += chars;
        b += chars;
        return;
      }
      a += 4;
      b += 4;
    }
  }
#else
  (void)a;
  (void)b;
#endif
}

}  // namespace

int favt_cmp_string_1(const void* node_key, const void* key) {
  const auto* a = reinterpret_cast<const l_char*>(static_cast<const unsigned char*>(node_key) + 4);
  const auto* b = reinterpret_cast<const l_char*>(static_cast<const unsigned char*>(key) + 4);
  skip_common_blocks(a, b);
  return l_strcmp(a, b);
}

void favt_string_endian_copy(void* out, const void* key, int length) {
  const auto* from = static_cast<const unsigned char*>(key);
  auto* to = static_cast<unsigned char*>(out);
  int at = 0;
#if defined(__SSE2__)
  // Four units at a time: swap the bytes of each 16-bit half, then the
  // halves of each unit.
  if constexpr (kHostIsLittleEndian) {
    for (; at + 16 <= length; at += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
      x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
      x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
      x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), x);
    }
  }
#endif
  for (; at + 4 <= length; at += 4) {
    std::uint32_t unit;
    std::memcpy(&unit, from + at, 4);
    unit = swap_if_needed(unit);
    std::memcpy(to + at, &unit, 4);
  }
  // A last partial unit is copied as it is.
  if (at < length && to != from) std::memcpy(to + at, from + at, static_cast<std::size_t>(length - at));
}

void favt_string_endian(void* key, int length) { favt_string_endian_copy(key, key, length); }
