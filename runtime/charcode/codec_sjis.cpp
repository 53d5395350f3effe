// Shift-JIS: ASCII bytes as they are, JIS X 0208 as a lead byte 0x81-0x9F
// or 0xE0-0xFC and a trail byte 0x40-0x7E or 0x80-0xFC, and half-width
// katakana 0xA1-0xDF as single bytes taken as their full-width forms.
#include "runtime/charcode/codec_runs.h"
#include "runtime/charcode/hankaku.h"
#include "runtime/charcode/main_codes.h"

namespace {

struct sjis_state {
  unsigned char lead;  // pending lead byte; 0 for none
};

bool is_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_trail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

l_char pair_to_jis(int lead, int trail) {
  const int t = trail >= 0x80 ? trail - 1 : trail;  // skip the gap at 0x7F
  const int r = ((lead <= 0x9F ? lead + 64 : lead) - 177) * 2;
  if (t < 158) return make_jis0208(r + 1, t - 31);
  return make_jis0208(r + 2, t - 125);
}

inline int sjis_step(sjis_state* s, l_char* code, unsigned char byte) {
  if (s->lead != 0) {
    const unsigned char lead = s->lead;
    s->lead = 0;
    if (is_trail(byte)) {
      *code = pair_to_jis(lead, byte);
      return 1;
    }
    // Not a trail byte: the lead is dropped and the byte read on its own.
  }
  if (byte < 0x80) {
    *code = byte;
    return 1;
  }
  if (is_lead(byte)) {
    s->lead = byte;
    return 0;
  }
  // Half-width katakana in full width; 0xA0 the ideographic space; the
  // bytes that are neither (0x80, 0xFD-0xFF) the question mark.
  *code = hankaku2zenkaku(byte);
  return 1;
}

inline int sjis_put(sjis_state*, unsigned char* out, l_char code) {
  if (code >= 0 && code < 0x80) {
    out[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (!is_jis0208_char(code)) return 0;
  const int row = (code >> 8) & 0xFF;
  const int cell = code & 0xFF;
  const int k = (row - 33) / 2;
  const int lead = k + 129 > 159 ? k + 193 : k + 129;
  int trail = cell + ((row & 1) ? 31 : 125);
  if (trail > 126) ++trail;
  out[0] = static_cast<unsigned char>(lead);
  out[1] = static_cast<unsigned char>(trail);
  return 2;
}

// Whole pairs are read at once; only a pair cut by the end of the buffer
// goes through the state.
std::size_t sjis_decode_run(void* state, const unsigned char* in, std::size_t n, l_char* out) {
  sjis_state s = *static_cast<sjis_state*>(state);
  l_char* o = out;
  std::size_t i = 0;
  if (s.lead != 0 && n > 0) o += sjis_step(&s, o, in[i++]);
  while (i < n) {
    const unsigned char b = in[i];
    if (b < 0x80) {
      *o++ = b;
      ++i;
    } else if (!is_lead(b)) {
      *o++ = hankaku2zenkaku(b);
      ++i;
    } else if (i + 1 == n) {
      s.lead = b;
      ++i;
    } else if (is_trail(in[i + 1])) {
      *o++ = pair_to_jis(b, in[i + 1]);
      i += 2;
    } else {
      ++i;  // the lead is dropped; the next byte is read on its own
    }
  }
  *static_cast<sjis_state*>(state) = s;
  return static_cast<std::size_t>(o - out);
}

}  // namespace

code_manager sjis_cm = {
    "SHIFT_JIS", static_cast<l_char>(0xdfff0309u), japanese_main_code, 2,
    open_state<sjis_state>, close_state<sjis_state>,
    decode_one<sjis_state, sjis_step>, encode_one<sjis_state, sjis_put>, nullptr};

const codec_runs sjis_runs = {sjis_decode_run,
                                     encode_run_of<sjis_state, sjis_put>};
