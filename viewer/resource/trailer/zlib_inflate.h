// Inflating zlib streams that arrive from data servers.
#pragma once

#include "matrix/codec/zlib_buffer.h"

#include <cstddef>
#include <vector>

// The largest inflated stream accepted: a peer's few compressed bytes must
// not grow into an allocation of any size they like.
constexpr std::size_t kInflateLimit = kZlibInflateLimit;

// Inflates one zlib stream into `out`; false (and `out` empty) when the
// bytes do not inflate, are cut off or would inflate beyond `limit`.
bool zlib_uncompress(std::vector<unsigned char>* out, const unsigned char* bytes, std::size_t count,
                     std::size_t limit = kInflateLimit);
