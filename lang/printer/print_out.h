// The printer's output: characters gathered in a buffer and handed to the
// stream a chunk at a time (which encodes them with the stream's code
// manager in runs), and raw bytes written straight to the stream. The first
// failure ends all further output.
#pragma once

#include "runtime/lstring.h"

#include <cstdint>

struct stream;

class print_out {
 public:
  explicit print_out(stream* s) : stream_(s) {}
  print_out(const print_out&) = delete;
  print_out& operator=(const print_out&) = delete;

  void put(l_char c) {
    if (length_ == kChunk) flush();
    buffer_[length_++] = c;
  }
  void ascii(const char* text) {
    for (; *text != 0; ++text) put(static_cast<unsigned char>(*text));
  }
  // Null writes nothing.
  void text(const l_char* text) {
    if (text == nullptr) return;
    for (; *text != 0; ++text) put(*text);
  }
  void spaces(int n) {
    for (int i = 0; i < n; ++i) put(' ');
  }
  // Hands the buffered characters to the stream; false once anything failed.
  bool flush();
  // Writes the bytes as they are (after the buffered characters).
  bool write_bytes(const unsigned char* bytes, std::int64_t n);

  bool failed() const { return failed_; }
  int error() const { return error_; }

 private:
  static constexpr int kChunk = 4096;
  stream* stream_;
  l_char buffer_[kChunk];
  int length_ = 0;
  int error_ = 0;
  bool failed_ = false;
};
