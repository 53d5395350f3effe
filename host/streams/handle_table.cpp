// The handle table: a handle is a slot number and the slot's generation.
// A slot's generation moves on when its record is freed, so a handle held
// past the free names nothing, and never the slot's next record.
#include "host/streams/stream_internal.h"
#include "runtime/memory/d_alloc.h"

#include <cstdint>

namespace {

struct handle_slot {
  stream_record* record;  // null while free
  std::uint32_t generation;
  std::int32_t next_free;  // index of the next free slot, -1 at the end
};

handle_slot* g_slots = nullptr;
std::int32_t g_capacity = 0;
std::int32_t g_first_free = -1;

constexpr std::int32_t kFirstCapacity = 64;

// Handles are (generation << 32) | (slot + 1): never null, and never a
// small number that could be mistaken for a descriptor.
stream* encode(std::int32_t slot, std::uint32_t generation) {
  std::uint64_t value = (std::uint64_t{generation} << 32) | static_cast<std::uint32_t>(slot + 1);
  return reinterpret_cast<stream*>(static_cast<std::uintptr_t>(value));
}

bool decode(stream* h, std::int32_t* slot, std::uint32_t* generation) {
  auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
  auto low = static_cast<std::uint32_t>(value & 0xFFFFFFFFu);
  if (low == 0 || low > static_cast<std::uint32_t>(g_capacity)) return false;
  *slot = static_cast<std::int32_t>(low - 1);
  *generation = static_cast<std::uint32_t>(value >> 32);
  return true;
}

void grow() {
  std::int32_t capacity = g_capacity == 0 ? kFirstCapacity : g_capacity * 2;
  const auto bytes = capacity * static_cast<std::int32_t>(sizeof(handle_slot));
  auto* slots = static_cast<handle_slot*>(d_re_alloc(g_slots, bytes));
  if (slots == nullptr) {
    // The block could not be resized; it is still ours to copy from.
    slots = static_cast<handle_slot*>(d_alloc(bytes));
    for (std::int32_t i = 0; i < g_capacity; ++i) slots[i] = g_slots[i];
    d_f_ree(g_slots);
  }
  for (std::int32_t i = capacity - 1; i >= g_capacity; --i) {
    slots[i].record = nullptr;
    slots[i].generation = 1;
    slots[i].next_free = g_first_free;
    g_first_free = i;
  }
  g_slots = slots;
  g_capacity = capacity;
}

}  // namespace

stream* handle_assign(stream_record* s) {
  if (g_first_free < 0) grow();
  std::int32_t slot = g_first_free;
  g_first_free = g_slots[slot].next_free;
  g_slots[slot].record = s;
  g_slots[slot].next_free = -1;
  return encode(slot, g_slots[slot].generation);
}

stream_record* handle_lookup(stream* h) {
  std::int32_t slot;
  std::uint32_t generation;
  if (!decode(h, &slot, &generation)) return nullptr;
  const handle_slot& entry = g_slots[slot];
  if (entry.record == nullptr || entry.generation != generation) return nullptr;
  return entry.record;
}

void handle_release(stream* h) {
  std::int32_t slot;
  std::uint32_t generation;
  if (!decode(h, &slot, &generation)) return;
  handle_slot& entry = g_slots[slot];
  if (entry.record == nullptr || entry.generation != generation) return;
  entry.record = nullptr;
  // Generation 0 is skipped so that no handle has a zero upper half.
  if (++entry.generation == 0) entry.generation = 1;
  entry.next_free = g_first_free;
  g_first_free = slot;
}
