// Counts the byte sequences of an input that its code manager could not
// decode. The managers drop such bytes without a word (text in the system
// must go on being read), so the converter watches them from outside: it
// feeds the same bytes to a second decoder and, each time a character
// completes, compares the bytes taken since the last one with the length
// the encoding writes that character in. More bytes than that, beyond a
// byte-order mark or an escape sequence, means something was dropped.
#pragma once

#include "runtime/charcode/code_manager.h"

#include <cstddef>
#include <cstdint>

class undecodable_counter {
 public:
  explicit undecodable_counter(const code_manager* source);
  ~undecodable_counter();
  undecodable_counter(const undecodable_counter&) = delete;
  undecodable_counter& operator=(const undecodable_counter&) = delete;

  void feed(const unsigned char* bytes, std::size_t n);
  // Counts a sequence left incomplete at the end of the input.
  void finish();
  std::uint64_t count() const { return count_; }

 private:
  void completed(l_char code);
  // The bytes of the span before `keep` are marks or escape sequences.
  bool only_framing(std::size_t keep) const;
  int steady_length(l_char code);

  static constexpr std::size_t kSpanBytes = 16;
  const code_manager* cm_;
  void* decoder_;
  void* encoder_;           // the reference encoder, past its mark and in each mode
  unsigned char span_[kSpanBytes] = {};
  std::size_t span_length_ = 0;  // bytes since the last completed character
  std::uint64_t count_ = 0;
};
