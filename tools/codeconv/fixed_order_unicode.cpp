/*
 * Bytes gather in a unit_state until a whole 16- or 32-bit unit is there, and the decoder then
 * stores a code or drops the unit. Encoding passes each code through scalar_of and keeps no state.
 * The byte order is a template argument, so both orders share one decoder and one encoder per
 * width. Decoders return the number of codes stored, encoders the bytes written, where 0 tells the
 * caller that the code cannot be carried.
 */
#include "tools/codeconv/fixed_order_unicode.h"

#include "runtime/charcode/main_codes.h"
#include "runtime/charcode/unicode_bridge.h"

#include <cstdint>
#include <new>

namespace {

struct unit_state {
  unsigned char bytes[4] = {};
  unsigned char count = 0;
  std::uint32_t high = 0;  // pending high surrogate, 0 for none
};

void* open_unit(void*) { return new (std::nothrow) unit_state; }

// Writes no closing bytes, so an incomplete unit or a waiting high surrogate vanishes with the
// state.
int close_unit(unsigned char*, void* state) {
  delete static_cast<unit_state*>(state);
  return 0;
}

template <bool Big>
std::uint32_t read_unit(const unsigned char* b, int n) {
  std::uint32_t v = 0;
  // Step i takes the i-th most significant byte: for the little-endian bytes FF FE, b[1] = FE is
  // shifted by 8 and b[0] = FF by 0, giving 0xFEFF.
  for (int i = 0; i < n; ++i) v |= std::uint32_t{b[Big ? i : n - 1 - i]} << (8 * (n - 1 - i));
  return v;
}

template <bool Big>
void write_unit(unsigned char* out, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out[Big ? i : n - 1 - i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
}

// The Unicode scalar value a code is written as; -1 when it has none.
std::int64_t scalar_of(l_char code) {
  // The language-tagged Unicode blocks are written as their UCS-2 value.
  const std::uint32_t block = static_cast<std::uint32_t>(code) >> 16;
  // 0xC0060041 becomes 0x41. This has to precede the sign test, which would take such a code for
  // another set's character.
  if (block >= 0xC006 && block <= 0xC011) code &= 0xFFFF;
  if (code < 0) {  // another set's character, as its Unicode character
    code = other_set_to_unicode(code);
    if (code == LC_NONE || code < 0) return -1;
  }
  if (code >= 0x110000 || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  return code;
}

// Surrogates alone are dropped; a high one not followed by a low one is
// dropped and the unit after it read afresh.
template <bool Big>
int decode16(l_char* code, void* state, unsigned char byte) {
  unit_state* s = static_cast<unit_state*>(state);
  s->bytes[s->count++] = byte;
  if (s->count < 2) return 0;
  s->count = 0;
  const std::uint32_t unit = read_unit<Big>(s->bytes, 2);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    s->high = unit;
    return 0;
  }
  // With 0xD83D pending, 0xDE00 gives (0x3D << 10 | 0x200) + 0x10000 = 0x1F600.
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (s->high == 0) return 0;
    *code = static_cast<l_char>((((s->high - 0xD800) << 10) | (unit - 0xDC00)) + 0x10000);
    s->high = 0;
    return 1;
  }
  // Left set, the high surrogate would pair with a low one that arrives after this character.
  s->high = 0;
  *code = static_cast<l_char>(unit);
  return 1;
}

template <bool Big>
int encode16(unsigned char* out, void*, l_char code) {
  const std::int64_t c = scalar_of(code);
  if (c < 0) return 0;
  if (c < 0x10000) {
    write_unit<Big>(out, static_cast<std::uint32_t>(c), 2);
    return 2;
  }
  // U+1F600 leaves v = 0xF600, written as 0xD83D and 0xDE00. scalar_of stops at 0x10FFFF, so v has
  // at most 20 bits, ten for each surrogate.
  const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
  write_unit<Big>(out, 0xD800 | (v >> 10), 2);
  write_unit<Big>(out + 2, 0xDC00 | (v & 0x3FF), 2);
  return 4;
}

// Values past U+10FFFF and surrogates are no characters: dropped.
template <bool Big>
int decode32(l_char* code, void* state, unsigned char byte) {
  unit_state* s = static_cast<unit_state*>(state);
  s->bytes[s->count++] = byte;
  if (s->count < 4) return 0;
  s->count = 0;
  const std::uint32_t v = read_unit<Big>(s->bytes, 4);
  if (v >= 0x110000 || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *code = static_cast<l_char>(v);
  return 1;
}

template <bool Big>
int encode32(unsigned char* out, void*, l_char code) {
  const std::int64_t c = scalar_of(code);
  if (c < 0) return 0;
  write_unit<Big>(out, static_cast<std::uint32_t>(c), 4);
  return 4;
}

}  // namespace

// The 4 covers the longest output for one code, a surrogate pair.
const code_manager utf16le_cm = {"UTF-16LE", LC_NONE, unicode_main_code, 4, open_unit, close_unit,
                                 decode16<false>, encode16<false>, nullptr};
const code_manager utf16be_cm = {"UTF-16BE", LC_NONE, unicode_main_code, 4, open_unit, close_unit,
                                 decode16<true>, encode16<true>, nullptr};
const code_manager utf32le_cm = {"UTF-32LE", LC_NONE, unicode_main_code, 4, open_unit, close_unit,
                                 decode32<false>, encode32<false>, nullptr};
const code_manager utf32be_cm = {"UTF-32BE", LC_NONE, unicode_main_code, 4, open_unit, close_unit,
                                 decode32<true>, encode32<true>, nullptr};
