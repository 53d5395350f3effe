/*
 * Hands out memory blocks that sit behind a header and recycles them by size class. An allocation
 * rounds its size up to a class and pops that class's free list, going to the debug allocator when
 * the list is empty or the class is too high. A free reads the class back from the header and
 * pushes the block onto that list, so the header must stay intact while the block is in use.
 */
#include "matrix/types/mxc_pool.h"

#include "runtime/memory/d_alloc.h"

#include <cstring>

void* xx_mxc_alloc(mxc_pool* pool, std::int64_t size, const char* file, int line) {
  std::int64_t k = size >> pool->shift;
  // A partial unit rounds up: with shift 4, size 40 gives 2 and a remainder, so class 3 with 48
  // bytes.
  if ((size & ((std::int64_t{1} << pool->shift) - 1)) != 0) ++k;
  mxc_block_header* h;
  if (k >= pool->classes) {
    h = static_cast<mxc_block_header*>(xx_d_alloc(static_cast<std::int32_t>(size + sizeof(mxc_block_header)), file, line));
    h->link = nullptr;
    h->size_class = kMxcOutside;
    h->use_count = 1;
    h->file = file;
    h->line = line;
  } else if (pool->free_lists[k] != nullptr) {
    // A recycled block keeps the file and line of its first allocation.
    h = pool->free_lists[k];
    pool->free_lists[k] = h->link;
    h->link = nullptr;
    if (h->use_count != 0xFFFF) ++h->use_count;
  } else {
    std::int64_t bytes = (k << pool->shift) + static_cast<std::int64_t>(sizeof(mxc_block_header));
    h = static_cast<mxc_block_header*>(xx_d_alloc(static_cast<std::int32_t>(bytes), file, line));
    h->link = nullptr;
    h->size_class = static_cast<std::uint16_t>(k);
    h->use_count = 1;
    h->file = file;
    h->line = line;
  }
  h->word1 = 0;
  h->word2 = 0;
  return h + 1;
}

void mxc_free(mxc_pool* pool, void* block) {
  if (block == nullptr) return;
  mxc_block_header* h = mxc_header(block);
  if (h->size_class == kMxcOutside || pool == nullptr || h->size_class >= pool->classes) {
    d_f_ree(h);
    return;
  }
  h->link = pool->free_lists[h->size_class];
  pool->free_lists[h->size_class] = h;
}

mxc_pool* mxc_new_pool(int classes, int shift) {
  auto* pool = static_cast<mxc_pool*>(d_calloc(1, sizeof(mxc_pool)));
  pool->free_lists = static_cast<mxc_block_header**>(d_calloc(classes > 0 ? classes : 1, sizeof(mxc_block_header*)));
  pool->classes = classes;
  pool->shift = shift;
  return pool;
}

void mxc_delete_pool(mxc_pool* pool) {
  if (pool == nullptr) return;
  for (int k = 0; k < pool->classes; ++k) {
    for (mxc_block_header* h = pool->free_lists[k]; h != nullptr;) {
      mxc_block_header* next = h->link;
      d_f_ree(h);
      h = next;
    }
  }
  d_f_ree(pool->free_lists);
  d_f_ree(pool);
}
