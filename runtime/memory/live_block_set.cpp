#include "runtime/memory/live_block_set.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t kFirstCapacity = 1024;

}  // namespace

LiveBlockSet::~LiveBlockSet() { std::free(slots_); }

std::size_t LiveBlockSet::home_of(const void* block) const {
  // Blocks are 16-byte aligned: drop the zero bits, then spread the rest.
  auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block)) >> 4;
  bits *= 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(bits >> 32) & (capacity_ - 1);
}

bool LiveBlockSet::contains(const void* block) const {
  if (capacity_ == 0 || block == nullptr) return false;
  for (std::size_t i = home_of(block);; i = (i + 1) & (capacity_ - 1)) {
    if (slots_[i] == block) return true;
    if (slots_[i] == nullptr) return false;
  }
}

bool LiveBlockSet::reserve_one() {
  // Kept at most half full, so probe runs stay short.
  return (count_ + 1) * 2 <= capacity_ || grow();
}

bool LiveBlockSet::insert(const void* block) {
  if (!reserve_one()) return false;
  std::size_t i = home_of(block);
  while (slots_[i] != nullptr) {
    if (slots_[i] == block) return true;
    i = (i + 1) & (capacity_ - 1);
  }
  slots_[i] = block;
  ++count_;
  return true;
}

bool LiveBlockSet::erase(const void* block) {
  if (capacity_ == 0 || block == nullptr) return false;
  const std::size_t mask = capacity_ - 1;
  std::size_t hole = home_of(block);
  while (slots_[hole] != block) {
    if (slots_[hole] == nullptr) return false;
    hole = (hole + 1) & mask;
  }
  // Backward-shift deletion: move later members of the probe run into the
  // hole when their home lies at or before it, so no tombstones are needed.
  for (std::size_t next = (hole + 1) & mask; slots_[next] != nullptr; next = (next + 1) & mask) {
    std::size_t home = home_of(slots_[next]);
    bool home_outside_gap = ((next - home) & mask) >= ((next - hole) & mask);
    if (home_outside_gap) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = nullptr;
  --count_;
  return true;
}

bool LiveBlockSet::grow() {
  std::size_t new_capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
  auto* new_slots = static_cast<const void**>(std::calloc(new_capacity, sizeof(const void*)));
  if (new_slots == nullptr) return false;
  const void** old_slots = slots_;
  std::size_t old_capacity = capacity_;
  slots_ = new_slots;
  capacity_ = new_capacity;
  for (std::size_t i = 0; i < old_capacity; ++i) {
    if (old_slots[i] == nullptr) continue;
    std::size_t j = home_of(old_slots[i]);
    while (slots_[j] != nullptr) j = (j + 1) & (capacity_ - 1);
    slots_[j] = old_slots[i];
  }
  std::free(old_slots);
  return true;
}
