// UTF-8 in its original form of up to six bytes (codes up to 0x7FFFFFFF).
// Continuation bytes are checked: a sequence cut short by another byte is
// dropped and that byte read afresh, and a code written in more bytes than
// it needs (an overlong form) is dropped, so that no "/" or "<" can hide
// from checks made on decoded text.
#include "runtime/charcode/codec_runs.h"
#include "runtime/charcode/main_codes.h"
#include "runtime/charcode/unicode_bridge.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

struct utf8_state {
  unsigned char bytes[6];
  unsigned char expected;  // length of the sequence being gathered
  unsigned char count;     // bytes gathered; 0 between characters
};

// The smallest code that needs a sequence of each length.
constexpr std::uint32_t kMinimum[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

// The length a lead byte starts, or 0 for a byte that cannot lead.
constexpr std::array<unsigned char, 256> build_lengths() {
  std::array<unsigned char, 256> lengths{};
  for (int b = 0xC0; b <= 0xFD; ++b) {
    lengths[b] = b <= 0xDF ? 2 : b <= 0xEF ? 3 : b <= 0xF7 ? 4 : b <= 0xFB ? 5 : 6;
  }
  return lengths;
}

constexpr std::array<unsigned char, 256> kLengths = build_lengths();

inline int sequence_length(unsigned char b) { return kLengths[b]; }

inline int utf8_step(utf8_state* s, l_char* code, unsigned char byte) {
  if (byte < 0x80) {
    s->count = 0;
    *code = byte;
    return 1;
  }
  if (byte < 0xC0) {  // a continuation byte
    if (s->count == 0) return 0;  // stray: dropped
    s->bytes[s->count++] = byte;
    if (s->count < s->expected) return 0;
    const int n = s->expected;
    std::uint32_t value = s->bytes[0] & (0x7F >> n);
    for (int i = 1; i < n; ++i) value = value << 6 | (s->bytes[i] & 0x3F);
    s->count = 0;
    if (value < kMinimum[n]) return 0;  // overlong
    *code = static_cast<l_char>(value);
    return 1;
  }
  const int n = sequence_length(byte);
  if (n == 0) {  // 0xFE, 0xFF
    s->count = 0;
    return 0;
  }
  s->bytes[0] = byte;
  s->expected = static_cast<unsigned char>(n);
  s->count = 1;
  return 0;
}

template <class ToUnicode>
inline int utf8_put_via(unsigned char* out, l_char code, ToUnicode to_unicode) {
  // The language-tagged Unicode blocks are written as their UCS-2 value.
  const std::uint32_t block = static_cast<std::uint32_t>(code) >> 16;
  if (block >= 0xC006 && block <= 0xC011) code &= 0xFFFF;
  if (code < 0) {  // another set's character, as its Unicode character
    code = to_unicode(code);
    if (code == LC_NONE) return 0;
  }
  const std::uint32_t c = static_cast<std::uint32_t>(code);
  if (c < 0x80) {
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  int n;
  unsigned char lead;
  if (c < 0x800) {
    n = 2, lead = 0xC0;
  } else if (c < 0x10000) {
    n = 3, lead = 0xE0;
  } else if (c < 0x200000) {
    n = 4, lead = 0xF0;
  } else if (c < 0x4000000) {
    n = 5, lead = 0xF8;
  } else {
    n = 6, lead = 0xFC;
  }
  for (int i = n - 1; i > 0; --i) out[i] = static_cast<unsigned char>(0x80 | ((c >> (6 * (n - 1 - i))) & 0x3F));
  out[0] = static_cast<unsigned char>(lead | (c >> (6 * (n - 1))));
  return n;
}

inline int utf8_put(utf8_state*, unsigned char* out, l_char code) {
  return utf8_put_via(out, code, other_set_to_unicode);
}

// Whole sequences are read at once while one of any length fits before the
// end of the buffer; what is pending from an earlier buffer, and the last
// few bytes, go through the state one byte at a time.
std::size_t utf8_decode_run(void* state, const unsigned char* in, std::size_t n, l_char* out) {
  utf8_state s = *static_cast<utf8_state*>(state);
  l_char* o = out;
  std::size_t i = 0;
  while (i < n && s.count != 0) o += utf8_step(&s, o, in[i++]);
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const std::size_t whole_end = n >= 8 ? n - 7 : 0;  // eight bytes can be read from below it
  while (i < whole_end) {
    const unsigned char b = in[i];
    if (b < 0x80) {
      std::uint64_t eight;
      std::memcpy(&eight, in + i, 8);
      if ((eight & kHighBits) == 0) {
        for (int k = 0; k < 8; ++k) o[k] = in[i + k];
        o += 8;
        i += 8;
      } else {
        *o++ = b;
        ++i;
      }
      continue;
    }
    const unsigned char c1 = in[i + 1];
    if (b >= 0xE0 && b < 0xF0) {
      const unsigned char c2 = in[i + 2];
      if ((c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80) {
        const std::uint32_t value = (b & 0x0Fu) << 12 | (c1 & 0x3Fu) << 6 | (c2 & 0x3Fu);
        i += 3;
        if (value >= 0x800) *o++ = static_cast<l_char>(value);
        continue;
      }
    } else if (b >= 0xC0 && b < 0xE0 && (c1 & 0xC0) == 0x80) {
      const std::uint32_t value = (b & 0x1Fu) << 6 | (c1 & 0x3Fu);
      i += 2;
      if (value >= 0x80) *o++ = static_cast<l_char>(value);
      continue;
    }
    const int len = sequence_length(b);
    if (len == 0) {  // a stray continuation byte, 0xFE, 0xFF
      ++i;
      continue;
    }
    std::uint32_t value = b & (0x7F >> len);
    int k = 1;
    for (; k < len; ++k) {
      const unsigned char c = in[i + k];
      if ((c & 0xC0) != 0x80) break;
      value = value << 6 | (c & 0x3F);
    }
    i += static_cast<std::size_t>(k);  // a broken sequence is dropped up to the byte that broke it
    if (k == len && value >= kMinimum[len]) *o++ = static_cast<l_char>(value);
  }
  while (i < n) o += utf8_step(&s, o, in[i++]);
  *static_cast<utf8_state*>(state) = s;
  return static_cast<std::size_t>(o - out);
}

// The common lengths inline; the rest, and what fails, through utf8_put,
// its table step remembered for the run.
std::size_t utf8_encode_run(void*, const l_char* in, std::size_t n, unsigned char* out,
                            std::size_t* taken) {
  table_step_memo memo;
  const auto to_unicode = [&memo](l_char code) { return memo(code, other_set_to_unicode); };
  unsigned char* o = out;
  std::size_t i = 0;
  for (; i < n; ++i) {
    const std::uint32_t c = static_cast<std::uint32_t>(in[i]);
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      o += 2;
    } else if (c < 0x10000) {
      o[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      o += 3;
    } else {
      const int w = utf8_put_via(o, in[i], to_unicode);
      if (w == 0) break;
      o += w;
    }
  }
  *taken = i;
  return static_cast<std::size_t>(o - out);
}

}  // namespace

code_manager utf8_cm = {
    "UTF-8", static_cast<l_char>(0xdfff0016u), unicode_main_code, 6,
    open_state<utf8_state>, close_state<utf8_state>,
    decode_one<utf8_state, utf8_step>, encode_one<utf8_state, utf8_put>, nullptr};

const codec_runs utf8_runs = {utf8_decode_run, utf8_encode_run};
