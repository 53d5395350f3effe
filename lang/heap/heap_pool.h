// Size-class pool for the small blocks of the collected heap.
//
// Values and most texts are a few dozen bytes and are made and swept by
// the million, so one malloc/free each dominates reading and evaluation.
// Blocks up to kPoolMaxBlock bytes (header included) come instead from
// per-class free lists carved out of 64 KiB slabs; a freed block goes back
// on its class's list for the next allocation of that class. Slabs are kept
// for the life of the process. Larger blocks keep malloc/free. The heap
// sweeps slab blocks by walking the slabs, which reads memory in address
// order instead of chasing a list through it.
//
// The pool has no lock of its own: the heap calls it with the heap lock
// held. In the sanitizer build every block is a plain malloc, so the
// address sanitizer still catches a use after free.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kPoolMaxBlock = 320;
// Every pool block is a whole number of granules.
constexpr std::size_t kPoolGranule = 16;

// A block of at least bytes bytes, 16-byte aligned; null when memory is out.
inline void* pool_alloc(std::size_t bytes);
// Gives back a block of pool_alloc; bytes as passed to it. Its first 8
// bytes are overwritten; the rest is left as it was.
inline void pool_free(void* block, std::size_t bytes);

// True when blocks of that many bytes are cut from the slabs.
bool pool_slab_sized(std::size_t bytes);
// Calls visit(block, argument) for every block cut from the slabs so far,
// slab by slab in address order, those on the free lists included (the
// caller tells them apart by what it wrote into them), passing over slabs
// none of whose blocks is in use. visit may give the block back with
// pool_free. Nothing in the sanitizer build, where every
// block is a plain malloc.
void pool_for_each_carved(void (*visit)(void* block, void* argument), void* argument);

// ---- The common case inline ----
// Nearly every block the heap makes or sweeps is a slab block whose class
// has a free one: a pop or a push of the class's list and the count of
// its slab. Those are written here so that the heap's allocation inlines
// them; carving a new slab and the malloc'd sizes are out of line.
void* pool_alloc_carving(std::size_t bytes);
void pool_free_large(void* block, std::size_t bytes);

#if defined(KELDAR_SANITIZE)

inline void* pool_alloc(std::size_t bytes) { return pool_alloc_carving(bytes); }
inline void pool_free(void* block, std::size_t bytes) { pool_free_large(block, bytes); }

#else

struct pool_free_block {
  pool_free_block* next;
};
// Freed blocks are reused first; otherwise blocks are cut from the class's
// current slab one at a time, in address order.
struct pool_size_class {
  pool_free_block* free_list = nullptr;
  char* cursor = nullptr;
  char* end = nullptr;
};
constexpr std::size_t kPoolClassCount = kPoolMaxBlock / kPoolGranule;
extern pool_size_class g_pool_classes[kPoolClassCount];
// Slabs are aligned to their size, so a block's slab is its address with
// the low bits cleared. Each starts with a small header counting the
// slab's blocks in use; the sweep passes over slabs where none are.
constexpr std::size_t kPoolSlabBytes = 64 * 1024;
struct pool_slab_header {
  std::uint32_t in_use;
};
inline pool_slab_header* pool_slab_of(const void* block) {
  return reinterpret_cast<pool_slab_header*>(reinterpret_cast<std::uintptr_t>(block) & ~(kPoolSlabBytes - 1));
}
inline std::size_t pool_class_of(std::size_t bytes) {
  return ((bytes == 0 ? 1 : bytes) + kPoolGranule - 1) / kPoolGranule - 1;
}

inline void* pool_alloc(std::size_t bytes) {
  if (bytes <= kPoolMaxBlock) [[likely]] {
    pool_size_class& c = g_pool_classes[pool_class_of(bytes)];
    if (pool_free_block* block = c.free_list) [[likely]] {
      c.free_list = block->next;
      ++pool_slab_of(block)->in_use;
      return block;
    }
  }
  return pool_alloc_carving(bytes);
}

inline void pool_free(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  if (bytes > kPoolMaxBlock) [[unlikely]] {
    pool_free_large(block, bytes);
    return;
  }
  pool_size_class& c = g_pool_classes[pool_class_of(bytes)];
  auto* freed = static_cast<pool_free_block*>(block);
  freed->next = c.free_list;
  c.free_list = freed;
  --pool_slab_of(block)->in_use;
}

#endif
