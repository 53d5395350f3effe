// Appends texts into one l-string block allocated up front with a bound
// the caller computed, and shrinks the block to its size at the end.
#pragma once

#include "runtime/lstring.h"

#include <cstdint>

class lstring_builder {
 public:
  // Room for `capacity` codes plus the terminating 0, charged to (file, line).
  lstring_builder(std::int32_t capacity, const char* file, int line);
  lstring_builder(const lstring_builder&) = delete;
  lstring_builder& operator=(const lstring_builder&) = delete;
  // Frees the block unless finish() took it.
  ~lstring_builder();

  // A null text adds nothing.
  void add(const l_char* text);
  void add_ascii(const char* text);
  void add_code(l_char code);
  void add_decimal(std::int32_t value);

  bool ends_with(l_char code) const { return length_ > 0 && block_[length_ - 1] == code; }

  // The terminated text, shrunk to its size; the caller owns it.
  l_char* finish();

 private:
  l_char* block_;
  std::int32_t capacity_;
  std::int32_t length_ = 0;
};

// Number of codes of an optional text (0 for null).
inline std::int32_t optional_length(const l_char* text) { return text == nullptr ? 0 : l_strlen(text); }
