// EUC-JP: ASCII bytes as they are, JIS X 0208 as two bytes with bit 7 set,
// and half-width katakana after SS2 (0x8E) taken as their full-width forms.
#include "runtime/charcode/codec_runs.h"
#include "runtime/charcode/hankaku.h"
#include "runtime/charcode/main_codes.h"
#include "runtime/charcode/unicode_bridge.h"

namespace {

constexpr unsigned char kSS2 = 0x8E;

struct euc_state {
  unsigned char lead;  // pending lead byte; 0 for none
};

inline int euc_step(euc_state* s, l_char* code, unsigned char byte) {
  if (s->lead != 0) {
    const unsigned char lead = s->lead;
    s->lead = 0;
    if (byte >= 0x80) {
      *code = lead == kSS2 ? hankaku2zenkaku(byte) : make_jis0208(lead & 0x7F, byte & 0x7F);
      return 1;
    }
    // A byte without bit 7 cannot end a pair: the lead is dropped and the
    // byte read on its own, so a broken pair never swallows a line feed.
  }
  if (byte < 0x80) {
    *code = byte;
    return 1;
  }
  s->lead = byte;
  return 0;
}

template <class ToJis>
inline int euc_put_via(unsigned char* out, l_char code, ToJis to_jis) {
  if (code >= 0 && code < 0x80) {
    out[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (!is_jis0208_char(code)) {
    code = to_jis(code);
    if (code == LC_NONE) return 0;
  }
  out[0] = static_cast<unsigned char>(((code >> 8) & 0x7F) | 0x80);
  out[1] = static_cast<unsigned char>((code & 0x7F) | 0x80);
  return 2;
}

inline int euc_put(euc_state*, unsigned char* out, l_char code) { return euc_put_via(out, code, to_jis0208_char); }

inline int euc_put_memo(unsigned char* out, l_char code, table_step_memo& memo) {
  return euc_put_via(out, code, [&memo](l_char c) { return memo(c, to_jis0208_char); });
}

// Whole pairs are read at once; only a pair cut by the end of the buffer
// goes through the state.
std::size_t euc_decode_run(void* state, const unsigned char* in, std::size_t n, l_char* out) {
  euc_state s = *static_cast<euc_state*>(state);
  l_char* o = out;
  std::size_t i = 0;
  if (s.lead != 0 && n > 0) o += euc_step(&s, o, in[i++]);
  while (i < n) {
    const unsigned char b = in[i];
    if (b < 0x80) {
      *o++ = b;
      ++i;
    } else if (i + 1 == n) {
      s.lead = b;
      ++i;
    } else if (const unsigned char t = in[i + 1]; t >= 0x80) {
      *o++ = b == kSS2 ? hankaku2zenkaku(t) : make_jis0208(b & 0x7F, t & 0x7F);
      i += 2;
    } else {
      ++i;  // the lead is dropped; the next byte is read on its own
    }
  }
  *static_cast<euc_state*>(state) = s;
  return static_cast<std::size_t>(o - out);
}

}  // namespace

code_manager euc_cm = {
    "EUC-JP", static_cast<l_char>(0xdfff0308u), japanese_main_code, 2,
    open_state<euc_state>, close_state<euc_state>,
    decode_one<euc_state, euc_step>, encode_one<euc_state, euc_put>, nullptr};

const codec_runs euc_runs = {euc_decode_run, encode_jis_run_of<euc_put_memo>};
