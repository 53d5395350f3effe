// Size-class pool for the small blocks of the collected heap.
#include "lang/heap/heap_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(KELDAR_SANITIZE)

void* pool_alloc_carving(std::size_t bytes) { return std::malloc(bytes); }

void pool_free_large(void* block, std::size_t) { std::free(block); }

bool pool_slab_sized(std::size_t) { return false; }

void pool_for_each_carved(void (*)(void*, void*), void*) {}

#else

pool_size_class g_pool_classes[kPoolClassCount];

namespace {

constexpr std::size_t kGranule = kPoolGranule;
constexpr std::size_t kSlabBytes = kPoolSlabBytes;
constexpr std::size_t kSlabHeaderBytes = kGranule;
// Slabs are cut from arenas of 2 MiB mapped at once.
constexpr std::size_t kArenaBytes = 2 * 1024 * 1024;

static_assert(kPoolMaxBlock % kGranule == 0);
static_assert(sizeof(pool_slab_header) <= kSlabHeaderBytes);

using slab_header = pool_slab_header;
using size_class = pool_size_class;
slab_header* slab_of(const void* block) { return pool_slab_of(block); }

// Every slab, for the walk over the carved blocks.
struct slab_record {
  char* first;       // the first block
  char* carved_end;  // end of the blocks cut so far, once the slab is full
  size_class* owner;
  std::size_t block_bytes;
};
std::vector<slab_record> g_slabs;

char* g_arena_cursor = nullptr;
char* g_arena_end = nullptr;

// Arenas keep the kernel's small pages. Huge pages were tried for the
// growing heap: each one is cleared whole at its first write, and on the
// machines measured that made a growing list loop three times slower and
// a 100 MB document read half as fast, for collections about twice as
// quick; the loops and the reads matter more.
char* new_arena() {
  // Mapped with room for the slab alignment, the rest given back.
  std::size_t mapped_bytes = kArenaBytes + kSlabBytes;
  void* mapped = ::mmap(nullptr, mapped_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(mapped);
  std::uintptr_t aligned = (start + kSlabBytes - 1) & ~(kSlabBytes - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  std::uintptr_t tail = aligned + kArenaBytes;
  std::uintptr_t mapped_end = start + mapped_bytes;
  if (mapped_end > tail) ::munmap(reinterpret_cast<void*>(tail), mapped_end - tail);
  return reinterpret_cast<char*>(aligned);
}

char* new_slab() {
  if (g_arena_cursor == g_arena_end) {
    g_arena_cursor = new_arena();
    if (g_arena_cursor == nullptr) return nullptr;
    g_arena_end = g_arena_cursor + kArenaBytes;
  }
  char* slab = g_arena_cursor;
  g_arena_cursor += kSlabBytes;
  // The slab's pages are made in one call rather than by a fault at the
  // first write to each; small enough to be still in the caches when the
  // blocks are cut from it. (A kernel without the call faults them in as
  // before.)
  ::madvise(slab, kSlabBytes, MADV_POPULATE_WRITE);
  return slab;
}

void* carve(size_class& c, std::size_t block_bytes) {
  if (static_cast<std::size_t>(c.end - c.cursor) < block_bytes) {
    char* slab = new_slab();
    if (slab == nullptr) return nullptr;
    reinterpret_cast<slab_header*>(slab)->in_use = 0;
    c.cursor = slab + kSlabHeaderBytes;
    c.end = c.cursor + (kSlabBytes - kSlabHeaderBytes) / block_bytes * block_bytes;
    g_slabs.push_back(slab_record{c.cursor, c.end, &c, block_bytes});
  }
  void* block = c.cursor;
  c.cursor += block_bytes;
  return block;
}

}  // namespace

// The class has no free block (pool_alloc took the others inline), or the
// block is larger than any class.
void* pool_alloc_carving(std::size_t bytes) {
  if (bytes > kPoolMaxBlock) return std::malloc(bytes);
  std::size_t k = pool_class_of(bytes);
  size_class& c = g_pool_classes[k];
  void* block = c.free_list;
  if (block != nullptr)
    c.free_list = c.free_list->next;
  else
    block = carve(c, (k + 1) * kGranule);
  if (block != nullptr) ++slab_of(block)->in_use;
  return block;
}

void pool_free_large(void* block, std::size_t) { std::free(block); }

bool pool_slab_sized(std::size_t bytes) { return bytes <= kPoolMaxBlock; }

void pool_for_each_carved(void (*visit)(void* block, void* argument), void* argument) {
  for (const slab_record& slab : g_slabs) {
    if (slab_of(slab.first)->in_use == 0) continue;
    // The class's current slab is carved up to its cursor only.
    char* end = slab.owner->end == slab.carved_end ? slab.owner->cursor : slab.carved_end;
    for (char* block = slab.first; block < end; block += slab.block_bytes) visit(block, argument);
  }
}

#endif
