// The release ring: results that callers use for a while but never free.
#include "runtime/memory/d_alloc.h"
#include "runtime/memory/thread_area.h"

#include <cstdint>

namespace {

struct release_ring {
  ta_area area;
  std::int32_t next_index;
  void* blocks[kReleaseRingSlots];
  // Where each block was handed in; its free is charged there, so that a
  // later second free of the block names the hand-in.
  const char* files[kReleaseRingSlots];
  std::int32_t lines[kReleaseRingSlots];
};

constexpr std::int32_t kRingBuckets = 11;

thread_area_table sb_ta;

release_ring* ring_of(ta_area* area) { return reinterpret_cast<release_ring*>(area); }

void free_slot(release_ring* ring, int slot) {
  void* block = ring->blocks[slot];
  if (block == nullptr) return;
  ring->blocks[slot] = nullptr;
  xx_d_f_ree(block, ring->files[slot], ring->lines[slot]);
}

void set_buffer_close_gc(ta_area* area) {
  release_ring* ring = ring_of(area);
  for (int slot = 0; slot < kReleaseRingSlots; ++slot) free_slot(ring, slot);
}

void init_set_buffer() {
  init_thread_area(&sb_ta, thread_area_template{&set_buffer_close_gc, sizeof(release_ring), kRingBuckets});
}

}  // namespace

void xx_set_buffer(void* block, const char* file, int line) {
  init_set_buffer();
  release_ring* ring = ring_of(get_my_area(&sb_ta));
  int slot = ring->next_index;
  free_slot(ring, slot);
  ring->blocks[slot] = block;
  ring->files[slot] = file;
  ring->lines[slot] = line;
  ring->next_index = (slot + 1) % kReleaseRingSlots;
}
