// zlib compression and inflation of whole buffers held in memory.
#pragma once

#include <cstddef>
#include <cstdint>

// The most bytes an inflation may produce unless the caller names another
// limit: a peer's few compressed bytes must not grow into an allocation of
// any size they like.
constexpr std::size_t kZlibInflateLimit = std::size_t{64} << 20;

// Compresses `count` bytes with compress2 at `level` into a buffer of the
// debug allocator (the caller frees it with d_f_ree); *length gets the
// compressed length. Null (and *length 0) on failure.
unsigned char* zlib_compress(std::size_t* length, const unsigned char* source, std::size_t count, int level);

// Inflates one zlib stream into a buffer of the debug allocator; *length
// gets the inflated length. Null (and *length 0) when the bytes do not
// inflate, are cut off or would inflate beyond `limit`. Bytes after the
// stream's end are not read.
unsigned char* zlib_uncompress(std::size_t* length, const unsigned char* source, std::size_t count,
                               std::size_t limit = kZlibInflateLimit);
