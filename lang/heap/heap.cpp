// The collected heap: allocation, resizing, freeing, the re-entrant heap
// lock and the sweep. Blocks come from the size-class pool (heap_pool.h),
// which the heap lock guards: it is taken and given back only with the
// lock held.
#include "lang/heap/heap.h"

#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap_pool.h"
#include "runtime/lstring.h"
#include "runtime/system/panic.h"
#include "runtime/scheduler/task.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <exception>

mem_block_links mem_header{&mem_header, &mem_header};
SEM* mem_lock = nullptr;
TID mem_tid = nullptr;
std::int32_t mem_cnt = 0;
std::int64_t malloc_count = 0;
std::int64_t free_count = 0;
std::int64_t mem_block_count = 0;
std::uint32_t mem_reuse_epoch = 1;
mem_site_info ms_max_info{0, nullptr, 0};

namespace {

// Given back just before the program stops for lack of memory, so that the
// report can still be written.
void* dumy_mem = nullptr;
constexpr std::size_t kReserveBytes = 1000;

[[noreturn]] void out_of_memory() {
  std::free(dumy_mem);
  dumy_mem = nullptr;
  er_panic("no memory!!");
}

std::size_t block_bytes(std::int32_t size) {
  return sizeof(mem_block_header) + static_cast<std::size_t>(size);
}

// Blocks cut from the pool's slabs are found by walking the slabs; only
// larger ones are linked into the block list, by links before the header.
bool slab_sized(std::int32_t size) { return pool_slab_sized(block_bytes(size)); }
bool in_slab(const mem_block_header* h) { return slab_sized(h->size); }

mem_block_links* links_of(mem_block_header* h) { return reinterpret_cast<mem_block_links*>(h) - 1; }
mem_block_header* header_after(mem_block_links* links) { return reinterpret_cast<mem_block_header*>(links + 1); }

void link_block(mem_block_header* h) {
  if (!in_slab(h)) {
    mem_block_links* l = links_of(h);
    l->prev = &mem_header;
    l->next = mem_header.next;
    mem_header.next->prev = l;
    mem_header.next = l;
  }
  malloc_count += h->size;
  ++mem_block_count;
}

void unlink_links(mem_block_links* l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
}

void unlink_block(mem_block_header* h) {
  if (!in_slab(h)) unlink_links(links_of(h));
  malloc_count -= h->size;
  --mem_block_count;
}

[[gnu::always_inline]] inline mem_block_header* new_block(std::int32_t size) {
  if (slab_sized(size)) return static_cast<mem_block_header*>(pool_alloc(block_bytes(size)));
  void* raw = pool_alloc(sizeof(mem_block_links) + block_bytes(size));
  return raw != nullptr ? header_after(static_cast<mem_block_links*>(raw)) : nullptr;
}

// A slab block given back is told apart from live ones by its mark word.
void delete_block(mem_block_header* h) {
  if (in_slab(h)) {
    h->mark_line = kMemFreeSlot;
    pool_free(h, block_bytes(h->size));
  } else {
    pool_free(links_of(h), sizeof(mem_block_links) + block_bytes(h->size));
  }
}

void* payload_of(mem_block_header* h) { return reinterpret_cast<char*>(h) + sizeof(mem_block_header); }

}  // namespace

// Blocks past the pool's slabs come from malloc. A large value (a raw image,
// a served block) lives until a collection frees it, so with the allocator's
// adaptive threshold the first of them each get a fresh mapping, which the
// kernel zeroes and the reader then faults in page by page, and every free
// unmaps it again. Blocks below 32 MiB are taken from the allocator's arena
// instead, where the memory a collection freed serves the next large value.
constexpr int kLargeBlockMapThreshold = 32 << 20;
// Setting the map threshold turns off the allocator's adaptive trimming
// too, which would give back the top of the arena whenever more than
// 128 KiB of it is free: then every large value read after a collection
// faults in fresh pages the kernel has to clear (a third of the time a
// stream of raw values took). Up to this much free memory stays for the
// next values; a quiet program gives it back (mgive_back_free_memory).
constexpr int kKeptFreeBytes = 64 << 20;

void minit() {
  if (mem_lock != nullptr) return;
  mallopt(M_MMAP_THRESHOLD, kLargeBlockMapThreshold);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
  dumy_mem = std::malloc(kReserveBytes);
  if (dumy_mem == nullptr) er_panic("no memory!!");
  _i_new_lock(&mem_lock, kLockNumberHeap, "memory_routine", 0);
  mem_header.next = mem_header.prev = &mem_header;
}

void mgive_back_free_memory() { malloc_trim(0); }

bool mem_lock_held() { return mem_lock != nullptr && mem_cnt > 0 && mem_tid == get_tid(); }

bool mem_held_by_semaphore = false;
int mem_light_waiters = 0;
std::int32_t mem_releases_to_check = kMemReleasesPerCheck;

void unlock_mem_switch_point() {
  mem_releases_to_check = kMemReleasesPerCheck;
  if (std::uncaught_exceptions() > 0) return;
  yield_if_running_long();
}

namespace {

LSemaphore* g_light_released = nullptr;

void release_semaphore() {
  // Released without the 4-tick yield here: unlock_mem passes its own
  // switch point after the release, every kMemReleasesPerCheck releases
  // (a block just made is registered in its check point by then).
  int saved = mem_lock->saved_priority;
  mem_lock->saved_priority = 0;
  _unlock_task_f(mem_lock->lock, 0, __FILE__, __LINE__);
  change_pri(nullptr, saved);
}

}  // namespace

void lock_mem_contended(TID self) {
  _i_lock_task(mem_lock, __FILE__, __LINE__);
  while (mem_cnt > 0) {
    if (g_light_released == nullptr) g_light_released = new LSemaphore(0);
    ++mem_light_waiters;
    g_light_released->Wait(thread_WaitForever);
    --mem_light_waiters;
  }
  mem_tid = self;
  mem_cnt = 1;
  mem_held_by_semaphore = true;
}

void unlock_mem_handing_on() {
  if (mem_held_by_semaphore) {
    mem_held_by_semaphore = false;
    release_semaphore();
  } else if (mem_light_waiters > 0) {
    g_light_released->Signal();
  }
}

[[noreturn]] void unlock_mem_unheld() { er_panic("unlock_mem"); }

namespace {

// Clears a new block's payload. A slab block is whole 16-byte granules, so
// the few dozen bytes of a value are cleared in fixed steps written inline
// instead of through a call. (The sanitizer build's blocks are exactly
// their size.)
inline void clear_payload(void* payload, std::int32_t size) {
  static_assert(kPoolGranule == 16 && sizeof(mem_block_header) == 16);
#if !defined(KELDAR_SANITIZE)
  if (size > 0 && size <= 48) {
    auto* bytes = static_cast<char*>(payload);
    std::memset(bytes, 0, 16);
    if (size > 16) std::memset(bytes + 16, 0, 16);
    if (size > 32) std::memset(bytes + 32, 0, 16);
    return;
  }
#endif
  std::memset(payload, 0, static_cast<std::size_t>(size));
}

// Null only for a caller that can take it (`or_null`); the others stop
// the program on a size no block can have or on exhausted memory.
[[gnu::always_inline]] inline void* allocate(std::int64_t size, gc_mark_func mark, const char* file, int line,
                                             bool cleared, bool or_null = false) {
  if (size < 0 || size > kMaxBlockBytes) [[unlikely]] {
    if (or_null) return nullptr;
    er_panic(size < 0 ? "mmalloc: negative size" : "mmalloc: block too large");
  }
  lock_mem();
  mem_block_header* h = new_block(static_cast<std::int32_t>(size));
  if (h == nullptr) [[unlikely]] {
    if (!or_null) out_of_memory();
    unlock_mem();
    return nullptr;
  }
  h->mark_line = 0;
  h->size = static_cast<std::int32_t>(size);
  h->file = file;
  h->set_line(line);
  void* payload = payload_of(h);
  if (cleared) clear_payload(payload, static_cast<std::int32_t>(size));
  link_block(h);
  gc_set_nl_non_check(payload, mark);
  unlock_mem();
  if (malloc_count > gc_collect_at) [[unlikely]] gc_heap_grew();
  return payload;
}

}  // namespace

void* xx_mmalloc(std::int64_t size, gc_mark_func mark, const char* file, int line) {
  return allocate(size, mark, file, line, true);
}

void* xx_mmalloc_uncleared(std::int64_t size, gc_mark_func mark, const char* file, int line) {
  return allocate(size, mark, file, line, false);
}

void* xx_mmalloc_or_null(std::int64_t size, gc_mark_func mark, const char* file, int line) {
  return allocate(size, mark, file, line, true, true);
}

namespace {

void* reallocate(void* block, std::int64_t wanted, gc_mark_func mark, bool or_null) {
  if (block == nullptr) er_panic("mrealloc(1)");
  if (wanted < 0 || wanted > kMaxBlockBytes) {
    if (or_null) return nullptr;
    er_panic(wanted < 0 ? "mrealloc: negative size" : "mrealloc: block too large");
  }
  const auto size = static_cast<std::int32_t>(wanted);
  lock_mem();
  mem_block_header* old = mem_header_of(block);
  if (old->size == size) {
    unlock_mem();
    return block;
  }
  mem_block_header* h = new_block(size);
  if (h == nullptr) {
    if (!or_null) er_panic("no memmory");
    unlock_mem();
    return nullptr;
  }
  h->mark_line = 0;
  h->size = size;
  h->file = old->file;
  h->set_line(old->line());
  void* payload = payload_of(h);
  std::int32_t kept = old->size < size ? old->size : size;
  std::memcpy(payload, block, static_cast<std::size_t>(kept));
  std::memset(static_cast<char*>(payload) + kept, 0, static_cast<std::size_t>(size - kept));
  old->set_mark(old->mark() | kMemReleased);
  link_block(h);
  gc_set_nl_non_check(payload, mark);
  unlock_mem();
  if (malloc_count > gc_collect_at) [[unlikely]] gc_heap_grew();
  return payload;
}

}  // namespace

void* mrealloc(void* block, std::int64_t size, gc_mark_func mark) { return reallocate(block, size, mark, false); }

void* mrealloc_or_null(void* block, std::int64_t size, gc_mark_func mark) {
  return reallocate(block, size, mark, true);
}

void mfree(void* block) {
  if (block == nullptr) return;
  mem_block_header* h = mem_header_of(block);
  lock_mem();
  unlink_block(h);
  gc_delete_nl(block);
  delete_block(h);
  unlock_mem();
  ++mem_reuse_epoch;
  env_forget_lookups();  // the block may be a name a remembered lookup holds
}

char* copy_mstr(const char* text) {
  std::size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(xx_mmalloc(static_cast<std::int32_t>(n), &gc_text, "memory_routine", 342));
  std::memcpy(copy, text, n);
  return copy;
}

l_char* ll_copy_mstr(const l_char* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = static_cast<std::size_t>(l_strlen(text)) + 1;
  auto* copy = static_cast<l_char*>(
      xx_mmalloc(static_cast<std::int32_t>(n * sizeof(l_char)), &gc_text, "memory_routine", 360));
  std::memcpy(copy, text, n * sizeof(l_char));
  return copy;
}

l_char* _nl_copy_mstr_1(const code_manager* cm, const char* text) {
  return ll_copy_mstr(_l_string_1(cm, text));
}

l_char* _nl_copy_mstr_2(const code_manager* cm, const char* literal) {
  return ll_copy_mstr(_l_string_2(cm, literal));
}

bool mem_mark(const void* block) {
  mem_block_header* h = mem_header_of(block);
  h->file = gc_file;
  std::uint32_t flags = h->mark();
  h->mark_line = flags | (static_cast<std::uint32_t>(gc_line) & ~kMemFlagBits);
  if ((flags & kMemMarked) != 0) return false;
  h->mark_line |= kMemMarked;
  return true;
}

void gc_text(void* block) {
  if (block != nullptr) mem_mark(block);
}

namespace {

struct sweep {
  mem_statistics* stats;
  std::int64_t freed;
};

// Keeps a block something reached (or that mrealloc released, once more),
// clearing its mark; frees the others. True when the block was freed.
bool sweep_block(sweep& state, mem_block_header* h) {
  if (h->mark() != 0) {
    h->set_mark(0);
    if (state.stats != nullptr) insert_mem_statistics(state.stats, h);
    return false;
  }
  state.freed += h->size;
  --mem_block_count;
  delete_block(h);
  return true;
}

void sweep_slab_block(void* block, void* argument) {
  auto* h = static_cast<mem_block_header*>(block);
  if (h->mark() == kMemFreeSlot) return;
  sweep_block(*static_cast<sweep*>(argument), h);
}

}  // namespace

std::int64_t _mem_gc(mem_statistics* stats) {
  sweep state{stats, 0};
  mem_block_links* l = mem_header.next;
  while (l != &mem_header) {
    mem_block_links* next = l->next;
    mem_block_header* h = header_after(l);
    if (h->mark() == 0) unlink_links(l);  // before the block goes
    sweep_block(state, h);
    l = next;
  }
  pool_for_each_carved(&sweep_slab_block, &state);
  ++mem_reuse_epoch;
  malloc_count -= state.freed;
  if (stats != nullptr) sort_ms(stats);
  return state.freed;
}

namespace {

void add_live_bytes(void* block, void* argument) {
  auto* h = static_cast<mem_block_header*>(block);
  if (h->mark() != kMemFreeSlot) *static_cast<std::int64_t*>(argument) += h->size;
}

struct search {
  const mem_block_header* wanted;
  bool found;
};

void find_live_block(void* block, void* argument) {
  auto* s = static_cast<search*>(argument);
  auto* h = static_cast<mem_block_header*>(block);
  if (h == s->wanted && h->mark() != kMemFreeSlot) s->found = true;
}

}  // namespace

std::int64_t heap_bytes_by_walk() {
  std::int64_t sum = 0;
  for (mem_block_links* l = mem_header.next; l != &mem_header; l = l->next) sum += header_after(l)->size;
  pool_for_each_carved(&add_live_bytes, &sum);
  return sum;
}

bool heap_holds(const void* block) {
  const mem_block_header* wanted = mem_header_of(block);
  for (mem_block_links* l = mem_header.next; l != &mem_header; l = l->next)
    if (header_after(l) == wanted) return true;
  search s{wanted, false};
  pool_for_each_carved(&find_live_block, &s);
  return s.found;
}
