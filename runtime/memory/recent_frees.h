// Where the last few thousand blocks were freed, so that a second free of a
// block can say where the first one happened without reading the block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class RecentFrees {
 public:
  struct Entry {
    const void* block = nullptr;
    const char* file = nullptr;
    std::int32_t line = 0;
  };

  void record(const void* block, const char* file, std::int32_t line) {
    entries_[next_] = Entry{block, file, line};
    next_ = (next_ + 1) % kCapacity;
  }

  // The latest free of `block`, or null when it is not remembered. A linear
  // walk: it only runs on the way to stopping the program.
  const Entry* find(const void* block) const {
    for (std::size_t age = 1; age <= kCapacity; ++age) {
      const Entry& entry = entries_[(next_ + kCapacity - age) % kCapacity];
      if (entry.block != nullptr && entry.block == block) return &entry;
    }
    return nullptr;
  }

 private:
  static constexpr std::size_t kCapacity = 4096;
  std::array<Entry, kCapacity> entries_{};
  std::size_t next_ = 0;
};
