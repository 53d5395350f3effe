// JIS (ISO-2022-JP): single-byte mode for ASCII, two-byte mode for
// JIS X 0208 entered with ESC $ B and left with ESC ( J (or ESC ( B).
#include "runtime/charcode/codec_runs.h"
#include "runtime/charcode/main_codes.h"
#include "runtime/charcode/unicode_bridge.h"

#include <array>

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr int kSingle = 0;
constexpr int kDouble = 4;

// The decoder's automaton: am[state][byte] is the next state.
//   0 single-byte, 1 saw ESC, 2 saw ESC $, 3 saw ESC $ B,
//   4 two-byte, 5 saw ESC, 6 saw ESC (, 7 saw ESC ( J or ESC ( B.
using automaton = std::array<std::array<unsigned char, 256>, 8>;

constexpr automaton build_am() {
  automaton am{};
  for (int b = 0; b < 256; ++b) {
    am[0][b] = b == kEsc ? 1 : 0;
    am[1][b] = b == '$' ? 2 : 0;
    am[2][b] = b == 'B' ? 3 : 0;
    am[3][b] = 4;
    am[4][b] = b == kEsc ? 5 : 4;
    am[5][b] = b == '(' ? 6 : 4;
    am[6][b] = (b == 'J' || b == 'B') ? 7 : 4;
    am[7][b] = 0;
  }
  return am;
}

constexpr automaton am = build_am();

struct jis_state {
  unsigned char decode_state;  // row of am
  unsigned char mode;          // encoder: kSingle or kDouble
  unsigned char first;         // decoder: pending first byte of a pair, 0 for none
};

inline int jis_step(jis_state* s, l_char* code, unsigned char byte) {
  s->decode_state = am[s->decode_state][byte];
  switch (s->decode_state) {
    case 0:
      s->first = 0;
      *code = byte;
      return 1;
    case 4:
      if (byte <= 32) {
        // Control codes and the space stand for themselves in two-byte
        // mode; they never end a pair, so a broken pair keeps its line feed.
        s->first = 0;
        *code = byte;
        return 1;
      }
      if (s->first != 0) {
        *code = make_jis0208(s->first, byte);
        s->first = 0;
        return 1;
      }
      s->first = byte;
      return 0;
    default:
      return 0;  // part of an escape sequence
  }
}

int put_escape(unsigned char* out, unsigned char a, unsigned char b) {
  out[0] = kEsc;
  out[1] = a;
  out[2] = b;
  return 3;
}

inline int jis_put(jis_state* s, unsigned char* out, l_char code) {
  if ((code < 0 || code >= 0x80) && !is_jis0208_char(code)) {
    const l_char j = to_jis0208_char(code);
    if (j != LC_NONE) code = j;
  }
  if (is_jis0208_char(code)) {
    int n = 0;
    if (s->mode == kSingle) {
      n = put_escape(out, '$', 'B');
      s->mode = kDouble;
    }
    out[n] = static_cast<unsigned char>((code >> 8) & 0xFF);
    out[n + 1] = static_cast<unsigned char>(code & 0xFF);
    return n + 2;
  }
  // ESC cannot be text here: written as it is, it would start an escape
  // sequence and change how the rest is read.
  if (code < 0 || code >= 0x80 || code == kEsc) return 0;
  int n = 0;
  if (s->mode == kDouble && (code > 32 || code == '\r' || code == '\n')) {
    n = put_escape(out, '(', 'J');
    s->mode = kSingle;
  }
  out[n] = static_cast<unsigned char>(code);
  return n + 1;
}

int jis_close(unsigned char* out, void* state) {
  jis_state* s = static_cast<jis_state*>(state);
  const int n = (out != nullptr && s->mode == kDouble) ? put_escape(out, '(', 'J') : 0;
  d_f_ree(state);
  return n;
}

}  // namespace

code_manager jis_cm = {
    "JIS", static_cast<l_char>(0xdfff0305u), japanese_main_code, 5,
    open_state<jis_state>, jis_close,
    decode_one<jis_state, jis_step>, encode_one<jis_state, jis_put>, nullptr};

const codec_runs jis_runs = {decode_run_of<jis_state, jis_step>, encode_run_of<jis_state, jis_put>};
