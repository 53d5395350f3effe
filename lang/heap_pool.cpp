// Size-class pool for the small blocks of the collected heap.
#include "lang/heap_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(KELDAR_SANITIZE)

void* pool_alloc(std::size_t bytes) { return std::malloc(bytes); }

void pool_free(void* block, std::size_t) { std::free(block); }

bool pool_slab_sized(std::size_t) { return false; }

void pool_for_each_carved(void (*)(void*, void*), void*) {}

#else

namespace {

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClassCount = kPoolMaxBlock / kGranule;
constexpr std::size_t kSlabBytes = 64 * 1024;
// Slabs are cut from arenas of 2 MiB mapped at once.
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

// Every slab, for the walk over the carved blocks.
struct slab_record {
  char* start;
  char* carved_end;  // end of the blocks cut so far, once the slab is full
  size_class* owner;
  std::size_t block_bytes;
};
std::vector<slab_record> g_slabs;

std::size_t class_of(std::size_t bytes) { return (bytes + kGranule - 1) / kGranule - 1; }

char* g_arena_cursor = nullptr;
char* g_arena_end = nullptr;

char* new_slab() {
  if (g_arena_cursor == g_arena_end) {
    void* mapped = ::mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    g_arena_cursor = static_cast<char*>(mapped);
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
    g_slabs.push_back(slab_record{slab, c.end, &c, block_bytes});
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

bool pool_slab_sized(std::size_t bytes) { return bytes <= kPoolMaxBlock; }

void pool_for_each_carved(void (*visit)(void* block, void* argument), void* argument) {
  for (const slab_record& slab : g_slabs) {
    // The class's current slab is carved up to its cursor only.
    char* end = slab.owner->end == slab.carved_end ? slab.owner->cursor : slab.carved_end;
    for (char* block = slab.start; block < end; block += slab.block_bytes) visit(block, argument);
  }
}

#endif
