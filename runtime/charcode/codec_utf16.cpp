// UTF-16: 16-bit units, characters above 0xFFFF as surrogate pairs. The byte
// order comes from a byte-order mark (big-endian without one); the encoder
// writes a mark first and then host order.
#include "runtime/charcode/codec_runs.h"
#include "runtime/charcode/main_codes.h"
#include "runtime/charcode/unicode_bridge.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kUnknown = 255;
constexpr std::uint16_t kMark = 0xFEFF;

struct utf16_state {
  unsigned char bytes[2] = {};
  unsigned char shifts[2] = {kUnknown, kUnknown};
  std::uint32_t high = 0;  // pending high surrogate
  bool high_pending = false;
  unsigned char count = 0;
  bool mark_written = false;
};

void set_order(utf16_state* s, int a, int b) {
  s->shifts[0] = static_cast<unsigned char>(a);
  s->shifts[1] = static_cast<unsigned char>(b);
}

inline int utf16_step(utf16_state* s, l_char* code, unsigned char byte) {
  s->bytes[s->count++] = byte;
  if (s->count < 2) return 0;
  s->count = 0;
  const unsigned char b0 = s->bytes[0];
  const unsigned char b1 = s->bytes[1];
  // A mark, first or later, sets the order and is swallowed.
  if (b0 == 0xFE && b1 == 0xFF) {
    set_order(s, 8, 0);
    return 0;
  }
  if (b0 == 0xFF && b1 == 0xFE) {
    set_order(s, 0, 8);
    return 0;
  }
  if (s->shifts[0] == kUnknown) set_order(s, 8, 0);
  const std::uint32_t unit = std::uint32_t{b0} << s->shifts[0] | std::uint32_t{b1} << s->shifts[1];
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    s->high = unit;  // an earlier high surrogate without its partner is dropped
    s->high_pending = true;
    return 0;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (!s->high_pending) return 0;  // a low surrogate alone is dropped
    s->high_pending = false;
    *code = static_cast<l_char>((((s->high - 0xD800) << 10) | (unit - 0xDC00)) + 0x10000);
    return 1;
  }
  s->high_pending = false;
  *code = static_cast<l_char>(unit);
  return 1;
}

void put_unit(unsigned char* out, std::uint32_t unit) {
  const std::uint16_t u = static_cast<std::uint16_t>(unit);
  std::memcpy(out, &u, 2);
}

inline int utf16_put(utf16_state* s, unsigned char* out, l_char code) {
  // Surrogate code points are no characters and would pair up when read
  // back; U+FFFE would be read as a mark of the other byte order.
  if (code < 0) {  // another set's character, as its Unicode character
    code = other_set_to_unicode(code);
    if (code == LC_NONE) return 0;
  }
  if (code < 0 || code >= 0x110000 || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE) return 0;
  int n = 0;
  if (!s->mark_written) {
    put_unit(out, kMark);
    s->mark_written = true;
    n = 2;
  }
  if (code < 0x10000) {
    put_unit(out + n, static_cast<std::uint32_t>(code));
    return n + 2;
  }
  const std::uint32_t c = static_cast<std::uint32_t>(code) - 0x10000;
  put_unit(out + n, 0xD800 | (c >> 10));
  put_unit(out + n + 2, 0xDC00 | (c & 0x3FF));
  return n + 4;
}

}  // namespace

code_manager utf16_cm = {
    "UTF-16", static_cast<l_char>(0xdfff0017u), unicode_main_code, 6,
    open_state<utf16_state>, close_state<utf16_state>,
    decode_one<utf16_state, utf16_step>, encode_one<utf16_state, utf16_put>, nullptr};

const codec_runs utf16_runs = {decode_run_of<utf16_state, utf16_step>,
                               encode_run_of<utf16_state, utf16_put>};
