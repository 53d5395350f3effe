/*
 * Moves the inflater's own allocated buffer into a vector: the bytes are copied, then the buffer
 * is released with d_f_ree; failure leaves the vector empty.
 */
#include "viewer/resource/trailer/zlib_inflate.h"

#include "matrix/codec/zlib_buffer.h"
#include "runtime/memory/d_alloc.h"

bool zlib_uncompress(std::vector<unsigned char>* out, const unsigned char* bytes, std::size_t count,
                     std::size_t limit) {
  out->clear();
  std::size_t length = 0;
  unsigned char* inflated = ::zlib_uncompress(&length, bytes, count, limit);
  if (inflated == nullptr) return false;
  out->assign(inflated, inflated + length);
  d_f_ree(inflated);
  return true;
}
