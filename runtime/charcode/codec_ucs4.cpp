// UCS-4: four bytes per code. The byte order comes from a byte-order mark
// (0000FEFF read in one of four orders) and is big-endian without one; the
// encoder writes a mark first and then host order.
#include "runtime/charcode/codec_runs.h"
#include "runtime/charcode/main_codes.h"
#include "runtime/charcode/unicode_bridge.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kUnknown = 255;
constexpr std::uint32_t kMark = 0x0000FEFFu;

struct ucs4_state {
  unsigned char bytes[4] = {};
  unsigned char shifts[4] = {kUnknown, kUnknown, kUnknown, kUnknown};
  unsigned char count = 0;
  bool mark_written = false;
};

void set_order(ucs4_state* s, int a, int b, int c, int d) {
  s->shifts[0] = static_cast<unsigned char>(a);
  s->shifts[1] = static_cast<unsigned char>(b);
  s->shifts[2] = static_cast<unsigned char>(c);
  s->shifts[3] = static_cast<unsigned char>(d);
}

// Sets the order a mark stands for; false when the value is not a mark.
bool take_mark(ucs4_state* s, std::uint32_t big_endian) {
  switch (big_endian) {
    case 0x0000FEFFu: set_order(s, 24, 16, 8, 0); return true;   // 1234
    case 0xFFFE0000u: set_order(s, 0, 8, 16, 24); return true;   // 4321
    case 0x0000FFFEu: set_order(s, 16, 24, 0, 8); return true;   // 2143
    case 0xFEFF0000u: set_order(s, 8, 0, 24, 16); return true;   // 3412
    default: return false;
  }
}

inline int ucs4_step(ucs4_state* s, l_char* code, unsigned char byte) {
  s->bytes[s->count++] = byte;
  if (s->count < 4) return 0;
  s->count = 0;
  const unsigned char* b = s->bytes;
  const std::uint32_t big_endian = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                   std::uint32_t{b[2]} << 8 | b[3];
  if (take_mark(s, big_endian)) return 0;
  std::uint32_t value = big_endian;
  if (s->shifts[0] == kUnknown) {
    set_order(s, 24, 16, 8, 0);
  } else {
    value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{b[i]} << s->shifts[i];
  }
  // UCS-4 is a 31-bit code: a value with the top bit set is no character
  // and would otherwise pose as a code of one of the internal sets.
  if (value >= 0x80000000u) return 0;
  *code = static_cast<l_char>(value);
  return 1;
}

inline int ucs4_put(ucs4_state* s, unsigned char* out, l_char code) {
  // U+FFFE in host order would be read as a mark of another byte order.
  if (code < 0) {  // another set's character, as its Unicode character
    code = other_set_to_unicode(code);
    if (code == LC_NONE) return 0;
  }
  if (code < 0 || code == 0xFFFE) return 0;
  int n = 0;
  if (!s->mark_written) {
    std::memcpy(out, &kMark, 4);
    s->mark_written = true;
    n = 4;
  }
  std::memcpy(out + n, &code, 4);
  return n + 4;
}

}  // namespace

code_manager ucs4_cm = {
    "UCS-4", static_cast<l_char>(0xdfff0014u), unicode_main_code, 8,
    open_state<ucs4_state>, close_state<ucs4_state>,
    decode_one<ucs4_state, ucs4_step>, encode_one<ucs4_state, ucs4_put>, nullptr};

const codec_runs ucs4_runs = {decode_run_of<ucs4_state, ucs4_step>, encode_run_of<ucs4_state, ucs4_put>};
