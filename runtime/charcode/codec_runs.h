// Whole-buffer decoding and encoding for the built-in code managers. The
// record's decode and encode take one byte or one code through a function
// pointer; the conversions of whole strings run the same step functions
// inlined in a loop instead.
#pragma once

#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

struct codec_runs {
  // Feeds n bytes; stores the completed codes (at most n) and counts them.
  std::size_t (*decode_run)(void* state, const unsigned char* in, std::size_t n, l_char* out);
  // Encodes codes until one cannot be carried or n are done; out must hold
  // n times the manager's maximum bytes. Stores how many codes were taken
  // and returns the bytes written.
  std::size_t (*encode_run)(void* state, const l_char* in, std::size_t n, unsigned char* out,
                            std::size_t* taken);
};

// The runs of a built-in code manager; null for any other.
const codec_runs* find_codec_runs(const code_manager* cm);

// The answers of a table step (a code into another character set),
// remembered for the length of one run: the characters of a text repeat,
// and the step walks the equivalence tables each time. Made afresh for
// each run, so a change of the tables between runs is always seen.
class table_step_memo {
 public:
  // The slots are cleared at the first look-up, not here: most runs (the
  // ASCII ones, a printer's short pieces) never need one, and clearing 8 KB
  // for each of them cost more than the steps the memo saves.
  table_step_memo() {}
  template <class Step>
  l_char operator()(l_char code, Step step) {
    if (code == 0) return step(code);  // 0 marks an empty slot
    if (!cleared_) [[unlikely]] {
      std::fill(codes_, codes_ + kSlots, l_char{0});
      cleared_ = true;
    }
    const std::uint32_t c = static_cast<std::uint32_t>(code);
    const std::size_t slot = (c ^ (c >> 11)) & (kSlots - 1);
    if (codes_[slot] != code) {
      codes_[slot] = code;
      values_[slot] = step(code);
    }
    return values_[slot];
  }

 private:
  static constexpr std::size_t kSlots = 2048;
  bool cleared_ = false;
  l_char codes_[kSlots];  // meaningful once cleared_
  l_char values_[kSlots];
};

// The state is copied in and out so that the loop keeps it in registers:
// the stores of codes could otherwise alias the state's bytes.
template <class State, int (*Step)(State*, l_char*, unsigned char)>
std::size_t decode_run_of(void* state, const unsigned char* in, std::size_t n, l_char* out) {
  State s = *static_cast<State*>(state);
  l_char* o = out;
  for (std::size_t i = 0; i < n; ++i) o += Step(&s, o, in[i]);
  *static_cast<State*>(state) = s;
  return static_cast<std::size_t>(o - out);
}

template <class State, int (*Put)(State*, unsigned char*, l_char)>
std::size_t encode_run_of(void* state, const l_char* in, std::size_t n, unsigned char* out,
                          std::size_t* taken) {
  State s = *static_cast<State*>(state);
  unsigned char* o = out;
  std::size_t i = 0;
  for (; i < n; ++i) {
    const int w = Put(&s, o, in[i]);
    if (w == 0) break;
    o += w;
  }
  *static_cast<State*>(state) = s;
  *taken = i;
  return static_cast<std::size_t>(o - out);
}

// Encoders of ASCII plus JIS X 0208 pairs: ASCII runs straight through,
// and the table step of the other characters is remembered for the run.
// PutVia writes one code through the step it is given and answers the bytes
// written, 0 when the code cannot be carried.
template <int (*PutVia)(unsigned char*, l_char, table_step_memo&)>
std::size_t encode_jis_run_of(void*, const l_char* in, std::size_t n, unsigned char* out,
                              std::size_t* taken) {
  table_step_memo memo;
  unsigned char* o = out;
  std::size_t i = 0;
  for (; i < n; ++i) {
    const l_char c = in[i];
    if (c >= 0 && c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
      continue;
    }
    const int w = PutVia(o, c, memo);
    if (w == 0) break;
    o += w;
  }
  *taken = i;
  return static_cast<std::size_t>(o - out);
}

// The record functions over the same steps.
template <class State, int (*Step)(State*, l_char*, unsigned char)>
int decode_one(l_char* code, void* state, unsigned char byte) {
  return Step(static_cast<State*>(state), code, byte);
}

template <class State, int (*Put)(State*, unsigned char*, l_char)>
int encode_one(unsigned char* out, void* state, l_char code) {
  return Put(static_cast<State*>(state), out, code);
}

template <class State>
void* open_state(void*) {
  return new (d_alloc(sizeof(State))) State{};
}

template <class State>
int close_state(unsigned char*, void* state) {
  d_f_ree(state);
  return 0;
}

extern const codec_runs ascii_runs;
extern const codec_runs sjis_runs;
extern const codec_runs jis_runs;
extern const codec_runs euc_runs;
extern const codec_runs int_runs;
extern const codec_runs utf8_runs;
extern const codec_runs utf16_runs;
extern const codec_runs ucs4_runs;
