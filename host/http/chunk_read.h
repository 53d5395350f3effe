// The chunked transfer coding: a stream registered here is read through
// the chunk decoder, so that callers see the body's bytes alone.
//
// Sizes are checked as they arrive: a size line without hexadecimal
// digits, a size above 2^31-1, a size line longer than kHttpLineLimit or a
// chunk not followed by CR LF (a size that lies) makes the read fail, so a
// peer can neither make the reader skip its own framing nor choose how
// much it buffers.
#pragma once

#include <cstdint>

struct stream;

// Registers the stream and reads the first size line: that size, or -1
// (the stream stays registered; chunk_read_end unregisters it).
std::int32_t chunk_read_start(stream* s);
// Unregisters the stream; nothing when it was not registered.
void chunk_read_end(stream* s);
// 1 while the stream is registered.
int chunk_read_registered(stream* s);

// Up to `length` body bytes of a registered stream: exactly `length`
// unless the body ends first (then what was left); 0 once the last chunk
// and the trailer were read; -1 on a framing error, a failed read or a
// stream that ends mid-body (the bytes before it are answered first). A stream that is not
// registered is read with s_read.
std::int32_t s_chunk_read(stream* s, void* buffer, std::int32_t length);
