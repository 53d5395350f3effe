// Size-class pool for the small blocks of the collected heap.
#include "lang/heap_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#if defined(KELDAR_SANITIZE)

void* pool_alloc(std::size_t bytes) { return std::malloc(bytes); }

void pool_free(void* block, std::size_t) { std::free(block); }

#else

namespace {

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClassCount = kPoolMaxBlock / kGranule;
constexpr std::size_t kSlabBytes = 64 * 1024;
// Slabs are cut from arenas of 2 MiB that the kernel may back with huge
// pages: a heap growing by tens of megabytes a second (a long evaluation
// between collections) otherwise spends much of its time in page faults.
constexpr std::size_t kArenaBytes = 2 * 1024 * 1024;

static_assert(kPoolMaxBlock % kGranule == 0);

struct free_block {
  free_block* next;
};

// Freed blocks are reused first; otherwise blocks are cut from the class's
// current slab one at a time, so untouched slab pages are not faulted in.
struct size_class {
  free_block* free_list = nullptr;
  char* cursor = nullptr;
  char* end = nullptr;
};

size_class g_classes[kClassCount];

std::size_t class_of(std::size_t bytes) { return (bytes + kGranule - 1) / kGranule - 1; }

char* g_arena_cursor = nullptr;
char* g_arena_end = nullptr;

char* new_arena() {
  // Twice the size, so that an aligned arena fits; the rest goes back.
  void* mapped = ::mmap(nullptr, 2 * kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(mapped);
  std::uintptr_t aligned = (start + kArenaBytes - 1) & ~(kArenaBytes - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  std::uintptr_t tail = aligned + kArenaBytes;
  std::uintptr_t mapped_end = start + 2 * kArenaBytes;
  if (mapped_end > tail) ::munmap(reinterpret_cast<void*>(tail), mapped_end - tail);
  auto* arena = reinterpret_cast<char*>(aligned);
  //::madvise(arena, kArenaBytes, MADV_HUGEPAGE);
  return arena;
}

char* new_slab() {
  if (g_arena_cursor == g_arena_end) {
    g_arena_cursor = new_arena();
    if (g_arena_cursor == nullptr) return nullptr;
    g_arena_end = g_arena_cursor + kArenaBytes;
  }
  char* slab = g_arena_cursor;
  g_arena_cursor += kSlabBytes;
  return slab;
}

void* carve(size_class& c, std::size_t block_bytes) {
  if (static_cast<std::size_t>(c.end - c.cursor) < block_bytes) {
    char* slab = new_slab();
    if (slab == nullptr) return nullptr;
    c.cursor = slab;
    c.end = slab + kSlabBytes - kSlabBytes % block_bytes;
  }
  void* block = c.cursor;
  c.cursor += block_bytes;
  return block;
}

}  // namespace

void* pool_alloc(std::size_t bytes) {
  if (bytes > kPoolMaxBlock) return std::malloc(bytes);
  std::size_t k = class_of(bytes == 0 ? 1 : bytes);
  size_class& c = g_classes[k];
  if (free_block* block = c.free_list) {
    c.free_list = block->next;
    return block;
  }
  return carve(c, (k + 1) * kGranule);
}

void pool_free(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  if (bytes > kPoolMaxBlock) {
    std::free(block);
    return;
  }
  size_class& c = g_classes[class_of(bytes == 0 ? 1 : bytes)];
  auto* freed = static_cast<free_block*>(block);
  freed->next = c.free_list;
  c.free_list = freed;
}

#endif
