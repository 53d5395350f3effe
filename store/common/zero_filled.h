// The bytes of an appended record: room for its header, then zero filler
// up to its length. Both stores write an appended record's room in the
// same write as its header, so that the file never has a hole there and
// the record's later writes can go through the file's mapping. Short
// records are joined on the stack.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

class zero_filled_record {
 public:
  explicit zero_filled_record(std::uint64_t length) {
    bytes_ = on_stack_;
    if (length > kOnStack) {
      on_heap_.resize(static_cast<std::size_t>(length));
      bytes_ = on_heap_.data();
    } else {
      std::memset(on_stack_, 0, static_cast<std::size_t>(length));
    }
  }
  zero_filled_record(const zero_filled_record&) = delete;
  zero_filled_record& operator=(const zero_filled_record&) = delete;

  unsigned char* data() { return bytes_; }

 private:
  static constexpr std::uint64_t kOnStack = 1024;
  unsigned char on_stack_[kOnStack];
  std::vector<unsigned char> on_heap_;  // zeroed by resize
  unsigned char* bytes_;
};
