/*
 * Hands a fuzz input to the code under test, either as one UTF-8 read stream or, through pieces,
 * in runs of at most a fixed size.
 */
#include "fuzz/http/http_fuzz_support.h"

#include "host/stream.h"
#include "runtime/charcode/code_manager.h"

#include <algorithm>
#include <cstring>

namespace http_fuzz {

stream* open_bytes(const std::uint8_t* data, std::size_t size) {
  stream* s = s_open_string_read(data, &utf8_cm, static_cast<std::int32_t>(size), 1);
  check(s != nullptr);
  return s;
}

// Keeps the pointer without copying, so the bytes must outlive this object.
pieces::pieces(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
  if (size_ > 0) {
    piece_ = static_cast<std::size_t>(data_[0]) + 1;
    at_ = 1;
  }
}

// Once at_ reaches size_, every further call returns 0.
std::int32_t pieces::next(char* buffer, std::int32_t length) {
  std::size_t take = std::min({piece_, size_ - at_, static_cast<std::size_t>(length)});
  if (take > 0) std::memcpy(buffer, data_ + at_, take);
  at_ += take;
  return static_cast<std::int32_t>(take);
}

}  // namespace http_fuzz
