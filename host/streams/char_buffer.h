// A growing buffer of 32-bit characters for the formatter.
#pragma once

#include "runtime/lstring.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class char_buffer {
 public:
  char_buffer();
  ~char_buffer();
  char_buffer(const char_buffer&) = delete;
  char_buffer& operator=(const char_buffer&) = delete;

  void push(l_char c);
  // Decodes UTF-8 bytes and appends the characters.
  void append_utf8(const char* bytes, std::size_t length);
  void append(const l_char* text);

  const l_char* data() const { return data_; }
  std::int32_t size() const { return size_; }

 private:
  l_char* data_;
  std::int32_t size_ = 0;
  std::int32_t capacity_;
};

// Formats `format` with its arguments into characters (the first steps of
// every formatted output call).
void format_characters(char_buffer* out, const char* format, va_list arguments);
