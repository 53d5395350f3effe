// Reading a stream into a chain of byte pieces, for the transport that
// forwards what it reads.
#pragma once

#include "host/stream.h"
#include "host/stream_sbuf.h"

#include <cstdint>

// n >= 0: one piece of at most n bytes; n < 0: pieces of 4096 bytes until
// the stream ends. Each piece is linked at the chain's tail under the lock
// (when there is one), never while reading. 1 when more may follow, 0 at
// the end of the stream, -1 on a read error.
int copy_in_sbuf_stream(sbuf_chain* chain, stream* s, std::int32_t n, SEM* lock);
