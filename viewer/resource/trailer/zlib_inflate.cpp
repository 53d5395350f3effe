#include "viewer/resource/trailer/zlib_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

bool zlib_uncompress(std::vector<unsigned char>* out, const unsigned char* bytes, std::size_t count,
                     std::size_t limit) {
  out->clear();
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  unsigned char piece[16384];
  std::size_t left = count;
  const unsigned char* next = bytes;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (stream.avail_in == 0 && left > 0) {
      std::size_t take = std::min<std::size_t>(left, UINT_MAX);
      stream.next_in = const_cast<unsigned char*>(next);
      stream.avail_in = static_cast<uInt>(take);
      next += take;
      left -= take;
    }
    stream.next_out = piece;
    stream.avail_out = sizeof piece;
    status = inflate(&stream, Z_NO_FLUSH);
    std::size_t produced = sizeof piece - stream.avail_out;
    if (status != Z_OK && status != Z_STREAM_END) break;
    if (out->size() + produced > limit) {
      status = Z_MEM_ERROR;
      break;
    }
    out->insert(out->end(), piece, piece + produced);
    // No input left and no progress: the stream is cut off.
    if (status == Z_OK && produced == 0 && stream.avail_in == 0 && left == 0) {
      status = Z_DATA_ERROR;
      break;
    }
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) {
    out->clear();
    return false;
  }
  return true;
}
