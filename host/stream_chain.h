// The chain kind forwards what is written to it to another interpreter as
// PrintChain calls. The buffering, the forwarding task and the flush and
// close hand-shakes live in the stream layer; the interpreter side (the
// forwarding task's own interpreter and the remote query that carries each
// piece) is installed by the interpreters through these hooks.
#pragma once

#include <cstdint>

struct chain_forwarder {
  // Runs first on the forwarding task (makes its interpreter).
  void (*begin)();
  // Sends one piece to interpreter `iid` on channel 'o' or 'e' and waits
  // for the reply: 0, or -1 when the reply was an error value (forwarding
  // then ends and the chain stream is closed).
  int (*forward)(int iid, char channel, const unsigned char* bytes, std::int32_t length);
  // Runs last on the forwarding task (ends its interpreter).
  void (*end)();
};

// Without a forwarder every piece counts as an error reply.
void set_chain_forwarder(const chain_forwarder* forwarder);

inline constexpr std::int32_t kChainBufferSize = 4096;
