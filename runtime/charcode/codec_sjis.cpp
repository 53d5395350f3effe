// Shift-JIS: ASCII bytes as they are, JIS X 0208 as a lead byte 0x81-0x9F
// or 0xE0-0xFC and a trail byte 0x40-0x7E or 0x80-0xFC, and half-width
// katakana 0xA1-0xDF as single bytes taken as their full-width forms.
#include "runtime/charcode/codec_runs.h"
#include "runtime/charcode/hankaku.h"
#include "runtime/charcode/main_codes.h"
#include "runtime/charcode/unicode_bridge.h"

#include <array>
#include <cstdint>

namespace {

struct sjis_state {
  unsigned char lead;  // pending lead byte; 0 for none
};

// Lead bytes 0x81-0x9F and 0xE0-0xFC give r, the row pair of the standard
// Shift_JIS arithmetic ((lead, plus 64 up to 0x9F) - 177) * 2; 0 elsewhere.
// Trail bytes 0x40-0x7E and 0x80-0xFC give the row step (1 or 2) and the
// cell; 0 elsewhere. A pair is row r + step, that cell.
struct sjis_tables {
  std::array<unsigned char, 256> lead_rows{};
  std::array<std::uint16_t, 256> trails{};
};

constexpr sjis_tables build_tables() {
  sjis_tables t;
  for (int b = 0; b < 256; ++b) {
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      t.lead_rows[b] = static_cast<unsigned char>(((b <= 0x9F ? b + 64 : b) - 177) * 2);
    }
    if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) {
      const int v = b >= 0x80 ? b - 1 : b;  // skip the gap at 0x7F
      t.trails[b] = static_cast<std::uint16_t>(v < 158 ? (1 << 8 | (v - 31)) : (2 << 8 | (v - 125)));
    }
  }
  return t;
}

constexpr sjis_tables tables = build_tables();

inline bool is_lead(unsigned char b) { return tables.lead_rows[b] != 0; }

// The code of a lead byte and a trail byte (nonzero trails entry).
inline l_char pair_to_jis(unsigned char lead, std::uint16_t trail) {
  return LC_JIS0208 | ((tables.lead_rows[lead] + (trail >> 8)) << 8) | (trail & 0xFF);
}

inline int sjis_step(sjis_state* s, l_char* code, unsigned char byte) {
  if (s->lead != 0) {
    const unsigned char lead = s->lead;
    s->lead = 0;
    if (const std::uint16_t trail = tables.trails[byte]; trail != 0) {
      *code = pair_to_jis(lead, trail);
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

// Bytes of JIS X 0208 rows and cells: the lead byte of each row, and the
// trail byte of each cell in odd and in even rows.
struct sjis_out_tables {
  std::array<unsigned char, 128> lead_of_row{};
  std::array<unsigned char, 128> trail_odd{};
  std::array<unsigned char, 128> trail_even{};
};

constexpr sjis_out_tables build_out_tables() {
  sjis_out_tables t;
  for (int v = 0x21; v <= 0x7E; ++v) {
    const int k = (v - 33) / 2;
    t.lead_of_row[v] = static_cast<unsigned char>(k + 129 > 159 ? k + 193 : k + 129);
    t.trail_odd[v] = static_cast<unsigned char>(v + 31 > 126 ? v + 32 : v + 31);
    t.trail_even[v] = static_cast<unsigned char>(v + 126);
  }
  return t;
}

constexpr sjis_out_tables out_tables = build_out_tables();

// Writes ASCII and JIS X 0208; 0 for anything else.
template <class ToJis>
inline int sjis_put_via(unsigned char* out, l_char code, ToJis to_jis) {
  if (code >= 0 && code < 0x80) {
    out[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (!is_jis0208_char(code)) {
    code = to_jis(code);
    if (code == LC_NONE) return 0;
  }
  const int row = (code >> 8) & 0x7F;
  const int cell = code & 0x7F;
  out[0] = out_tables.lead_of_row[row];
  out[1] = (row & 1) ? out_tables.trail_odd[cell] : out_tables.trail_even[cell];
  return 2;
}

inline int sjis_put(sjis_state*, unsigned char* out, l_char code) { return sjis_put_via(out, code, to_jis0208_char); }

inline int sjis_put_memo(unsigned char* out, l_char code, table_step_memo& memo) {
  return sjis_put_via(out, code, [&memo](l_char c) { return memo(c, to_jis0208_char); });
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
    } else if (const std::uint16_t trail = tables.trails[in[i + 1]]; trail != 0) {
      *o++ = pair_to_jis(b, trail);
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

const codec_runs sjis_runs = {sjis_decode_run, encode_jis_run_of<sjis_put_memo>};
