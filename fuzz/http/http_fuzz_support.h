// What the HTTP and line-protocol fuzz targets share, beside the runtime
// of the reader's targets: the input as a stream, whole or handed out in
// pieces of the sizes a peer's packets could have.
#pragma once

#include <cstddef>
#include <cstdint>

struct stream;

namespace http_fuzz {

// A read stream over a copy of the bytes.
stream* open_bytes(const std::uint8_t* data, std::size_t size);

// Hands the input out in pieces: the first byte chooses the piece size
// (1 to 256), the rest is the data.
class pieces {
 public:
  pieces(const std::uint8_t* data, std::size_t size);
  // Fills up to `length` bytes; 0 at the end.
  std::int32_t next(char* buffer, std::int32_t length);

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0, piece_ = 1;
};

inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace http_fuzz
