// The interpreters' side of chain streams: the forwarding task has an
// interpreter of its own, and each piece of text goes to the target
// interpreter as a remote query (PrintChain channel bytes) whose reply it
// waits for.
#include "host/interp/interp_internal.h"
#include "host/stream_chain.h"
#include "lang/heap/gc.h"

namespace {

void begin_forwarding() { open_self_interpreter(Env0); }

int forward_piece(int iid, char channel, const unsigned char* bytes, std::int32_t length) {
  GcScope scope("chain forward");
  char letter[2] = {channel, 0};
  qn_sexp* request = List(n_get_symbol("PrintChain"), n_get_string(letter), get_raw(bytes, length), kListEnd);
  qnisp_env* fresh = new_env(Env0);
  qn_sexp* answer = remote_query(static_cast<std::uint32_t>(iid), fresh, nullptr, request);
  // The target may answer at once (null: not an interpreter that takes
  // queries); a delay is waited for here.
  if (answer == nullptr) return -1;
  get_type(answer);
  return raw_type(answer) == SEXP_ERROR ? -1 : 0;
}

void end_forwarding() { close_self_interpreter(); }

const chain_forwarder kForwarder = {&begin_forwarding, &forward_piece, &end_forwarding};

}  // namespace

void install_chain_forwarder() { set_chain_forwarder(&kForwarder); }
