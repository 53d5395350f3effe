// ASCII: every byte is its own code 0-255, and codes 0-255 are one byte.
#include "runtime/charcode/codec_runs.h"
#include "runtime/charcode/main_codes.h"

namespace {

// Neither step nor put reads it, but the shared templates need a state type to allocate and copy.
struct ascii_state {
  unsigned char unused;
};

inline int ascii_step(ascii_state*, l_char* code, unsigned char byte) {
  *code = byte;
  return 1;
}

inline int ascii_put(ascii_state*, unsigned char* out, l_char code) {
  // Codes of other character sets are negative and refused here without a table look-up:
  // 0xC0012121 gives 0, which ends an encode run.
  if (code < 0 || code > 0xFF) return 0;
  *out = static_cast<unsigned char>(code);
  return 1;
}

}  // namespace

code_manager ascii_cm = {
    "ASCII", static_cast<l_char>(0xdfff0001u), ascii_main_code, 2,
    open_state<ascii_state>, close_state<ascii_state>,
    decode_one<ascii_state, ascii_step>, encode_one<ascii_state, ascii_put>, nullptr};

const codec_runs ascii_runs = {decode_run_of<ascii_state, ascii_step>,
                                      encode_run_of<ascii_state, ascii_put>};
