#include "matrix/codec/zlib_buffer.h"

#include "runtime/memory/d_alloc.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace {

// The debug allocator sizes blocks in 32 bits.
constexpr std::size_t kLargestBlock = INT32_MAX;

}  // namespace

unsigned char* zlib_compress(std::size_t* length, const unsigned char* source, std::size_t count, int level) {
  *length = 0;
  // Room for a stream that does not shrink: zlib's stored blocks add a few
  // bytes per block to the header and the check value.
  const std::size_t bound = count + count / 1000 + 12;
  if (bound > kLargestBlock || count > ULONG_MAX) return nullptr;
  auto* buffer = static_cast<unsigned char*>(d_alloc(static_cast<std::int32_t>(bound)));
  uLongf written = static_cast<uLongf>(bound);
  if (compress2(buffer, &written, source, static_cast<uLong>(count), level) != Z_OK) {
    d_f_ree(buffer);
    return nullptr;
  }
  *length = written;
  return buffer;
}

unsigned char* zlib_uncompress(std::size_t* length, const unsigned char* source, std::size_t count,
                               std::size_t limit) {
  *length = 0;
  limit = std::min(limit, kLargestBlock);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return nullptr;
  // The buffer starts at the source's length and doubles while the stream
  // needs more, inflating on from where it stopped.
  // (A limit of 0 leaves a buffer of one byte that is never filled.)
  std::size_t size = std::min(std::max<std::size_t>(count, 1), limit);
  auto* buffer = static_cast<unsigned char*>(d_alloc(static_cast<std::int32_t>(std::max<std::size_t>(size, 1))));
  std::size_t produced = 0;
  const unsigned char* next = source;
  std::size_t left = count;
  int status = Z_OK;
  for (;;) {
    if (stream.avail_in == 0 && left > 0) {
      const std::size_t take = std::min<std::size_t>(left, UINT_MAX);
      stream.next_in = const_cast<unsigned char*>(next);
      stream.avail_in = static_cast<uInt>(take);
      next += take;
      left -= take;
    }
    if (produced == size) {
      if (size >= limit) {
        // Full at the limit: one more byte out would pass it. A stream that
        // ends exactly here still succeeds.
        unsigned char probe;
        stream.next_out = &probe;
        stream.avail_out = 1;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END && stream.avail_out == 1) break;
        status = Z_MEM_ERROR;
        break;
      }
      const std::size_t grown = std::min(std::max<std::size_t>(size * 2, 1), limit);
      void* moved = d_re_alloc(buffer, static_cast<std::int32_t>(grown));
      if (moved == nullptr) {
        status = Z_MEM_ERROR;
        break;
      }
      buffer = static_cast<unsigned char*>(moved);
      size = grown;
    }
    const std::size_t room = std::min<std::size_t>(size - produced, UINT_MAX);
    stream.next_out = buffer + produced;
    stream.avail_out = static_cast<uInt>(room);
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t made = room - stream.avail_out;
    produced += made;
    if (status == Z_STREAM_END) break;
    if (status == Z_BUF_ERROR && made == 0 && stream.avail_in == 0 && left == 0) {
      status = Z_DATA_ERROR;  // the input ended inside the stream
      break;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) break;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) {
    d_f_ree(buffer);
    return nullptr;
  }
  *length = produced;
  return buffer;
}
