// zlib inflation on any bytes, within a small limit; and the bytes
// themselves compressed and inflated back unchanged.
#include "matrix/codec/zlib_buffer.h"

#include "runtime/memory/d_alloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kLimit = std::size_t{1} << 22;
  std::size_t length = 0;
  unsigned char* out = zlib_uncompress(&length, data, size, kLimit);
  // Output has to stay within the limit, and a null result has to leave the length at 0.
  if (out != nullptr) {
    if (length > kLimit) std::abort();
    d_f_ree(out);
  } else if (length != 0) {
    std::abort();
  }

  // The first byte modulo 10 picks a level from 0 to 9, so 31 gives 1; empty input uses 6.
  const int level = size > 0 ? data[0] % 10 : 6;
  std::size_t packed_length = 0;
  unsigned char* packed = zlib_compress(&packed_length, data, size, level);
  if (packed == nullptr) std::abort();
  std::size_t back_length = 0;
  unsigned char* back = zlib_uncompress(&back_length, packed, packed_length);
  // Empty input must come back too, as a non-null block of length 0; memcmp is skipped for it.
  if (back == nullptr || back_length != size || (size > 0 && std::memcmp(back, data, size) != 0)) std::abort();
  d_f_ree(back);
  d_f_ree(packed);
  return 0;
}
