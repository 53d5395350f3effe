// Internal: each code as its four bytes in host order.
#include "runtime/charcode/codec_runs.h"

#include <cstring>

namespace {

struct int_state {
  unsigned char count;  // bytes gathered, 0-3
  unsigned char bytes[4];
};

inline int int_step(int_state* s, l_char* code, unsigned char byte) {
  s->bytes[s->count++] = byte;
  // A code cut by the end of a buffer waits in the state, and the next call completes it.
  if (s->count < 4) return 0;
  // Must restart at 0, or the next byte would land past bytes[3].
  s->count = 0;
  std::memcpy(code, s->bytes, 4);
  return 1;
}

inline int int_put(int_state*, unsigned char* out, l_char code) {
  // No code is refused, so an encode run takes all n codes, those of other sets included.
  std::memcpy(out, &code, 4);
  return 4;
}

}  // namespace

code_manager int_cm = {
    "Internal", static_cast<l_char>(0xdfff0000u), nullptr, 4,
    open_state<int_state>, close_state<int_state>,
    decode_one<int_state, int_step>, encode_one<int_state, int_put>, nullptr};

const codec_runs int_runs = {decode_run_of<int_state, int_step>, encode_run_of<int_state, int_put>};
