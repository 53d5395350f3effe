// The set of blocks the debug allocator has handed out and not yet taken
// back. A free is checked against it, so a block already given back to the
// platform is never read to find out whether it is still live.
//
// Open addressing with linear probing: no allocation per block, only when
// the table grows. The table itself comes from the platform allocator.
#pragma once

#include <cstddef>

class LiveBlockSet {
 public:
  LiveBlockSet() = default;
  LiveBlockSet(const LiveBlockSet&) = delete;
  LiveBlockSet& operator=(const LiveBlockSet&) = delete;
  ~LiveBlockSet();

  // False only when the table could not grow; never right after an erase.
  bool insert(const void* block);
  // True when the block was in the set (and is no more).
  bool erase(const void* block);
  bool contains(const void* block) const;
  std::size_t size() const { return count_; }

 private:
  std::size_t home_of(const void* block) const;
  bool reserve_one();
  bool grow();

  const void** slots_ = nullptr;  // null marks an empty slot
  std::size_t capacity_ = 0;      // a power of two, or 0
  std::size_t count_ = 0;
};
