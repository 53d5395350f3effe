// Pools of matrix data (allocation kind 4): size classes of 2^g-byte
// multiples whose blocks carry a header and come first from per-class free
// lists.
#pragma once

#include <cstdint>

struct mxc_block_header;

struct mxc_pool {
  mxc_block_header** free_lists;  // one head per class
  std::int32_t classes;
  std::int32_t shift;  // granularity g
};

// The header in front of every pooled block. The text's 4-byte link and
// file fields are pointers here, so the header is 32 bytes on a 64-bit
// host.
struct mxc_block_header {
  mxc_block_header* link;
  std::uint16_t size_class;  // 0xFFFF outside the pool
  std::uint16_t use_count;   // saturating
  std::int32_t line;
  const char* file;
  std::uint32_t word1;
  std::uint32_t word2;
};
constexpr std::uint16_t kMxcOutside = 0xFFFF;

void* xx_mxc_alloc(mxc_pool* pool, std::int64_t size, const char* file, int line);
// Gives a pooled block back: to its class's free list, or to the debug
// allocator for one outside the pool.
void mxc_free(mxc_pool* pool, void* block);
inline mxc_block_header* mxc_header(void* block) { return static_cast<mxc_block_header*>(block) - 1; }
// A pool of `classes` classes of granularity 2^shift; freed with every
// block on its lists by mxc_delete_pool.
mxc_pool* mxc_new_pool(int classes, int shift);
void mxc_delete_pool(mxc_pool* pool);
