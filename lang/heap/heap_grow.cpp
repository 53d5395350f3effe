// Growing a large block through realloc. Blocks beyond the pool's slabs
// are plain malloc blocks (heap_pool.h) with their list links just before
// the header, so the links, the header and the payload move together and
// only the neighbours' pointers to the links need mending.
#include "lang/heap/heap_grow.h"

#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/heap/heap_pool.h"
#include "runtime/system/panic.h"

#include <cstdlib>

namespace {

std::size_t allocation_bytes(std::int64_t size) {
  return sizeof(mem_block_links) + sizeof(mem_block_header) + static_cast<std::size_t>(size);
}

}  // namespace

bool mgrow_sized(std::int64_t size) {
  return size >= 0 && !pool_slab_sized(sizeof(mem_block_header) + static_cast<std::size_t>(size));
}

void* mgrow_uncleared_or_null(void* block, std::int64_t size, gc_mark_func mark) {
  if (block == nullptr) er_panic("mgrow(1)");
  if (size < 0 || size > kMaxBlockBytes) return nullptr;
  lock_mem();
  mem_block_header* h = mem_header_of(block);
  if (!mgrow_sized(h->size) || !mgrow_sized(size)) er_panic("mgrow: not a large block");
  if (h->size == size) {
    unlock_mem();
    return block;
  }
  auto* links = reinterpret_cast<mem_block_links*>(h) - 1;
  auto* moved = static_cast<mem_block_links*>(std::realloc(links, allocation_bytes(size)));
  if (moved == nullptr) {
    unlock_mem();
    return nullptr;
  }
  // realloc kept the links' own fields; the neighbours still point at the
  // old place.
  moved->prev->next = moved;
  moved->next->prev = moved;
  auto* grown = reinterpret_cast<mem_block_header*>(moved + 1);
  malloc_count += size - grown->size;
  grown->size = static_cast<std::int32_t>(size);
  void* payload = grown + 1;
  if (payload != block) {
    // The old address may be handed out again: what was remembered of it
    // no longer holds, and the caller's check point must not keep it.
    ++mem_reuse_epoch;
    gc_delete_nl(block);
    gc_set_nl_non_check(payload, mark);
  }
  unlock_mem();
  return payload;
}
