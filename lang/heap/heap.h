// The collected heap: every QN value, every text a value points to and
// every other block the collector may reclaim. Each block carries a header
// with its size, a mark word and a site (allocation site, then the marking
// site of the last collection that reached it). Blocks too large for the
// pool's slabs are also linked into the global block list; slab blocks are
// found by walking the slabs.
//
// The heap lock (8) is re-entrant for its owner. Releasing it is a switch
// point as releasing any lock is: a task that has run 4 ticks or more
// since it was switched in yields there, so that a loop which only
// allocates still lets the other tasks run (and be killed). The clock is
// read only every kMemReleasesPerCheck releases, which keeps the release
// a decrement and a branch.
#pragma once

#include "lang/values/value.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/task.h"

#include <cstdint>

constexpr std::uint32_t kMemMarked = 0x80000000u;
constexpr std::uint32_t kMemReleased = 0x40000000u;
// A block back on the pool's free list.
constexpr std::uint32_t kMemFreeSlot = 0x20000000u;
constexpr std::uint32_t kMemFlagBits = kMemMarked | kMemReleased | kMemFreeSlot;
constexpr int kLockNumberHeap = 8;

// 16 bytes: the site's line shares the mark word with the flags (a line
// keeps its low 29 bits).
struct mem_block_header {
  const char* file;         // allocation site, then the marking site
  std::int32_t size;        // payload bytes as requested
  std::uint32_t mark_line;  // kMemFlagBits, and the site's line below them

  // kMemMarked during a collection, kMemReleased after mrealloc.
  std::uint32_t mark() const { return mark_line & kMemFlagBits; }
  void set_mark(std::uint32_t flags) { mark_line = (mark_line & ~kMemFlagBits) | flags; }
  int line() const { return static_cast<int>(mark_line & ~kMemFlagBits); }
  void set_line(int line) { mark_line = mark() | (static_cast<std::uint32_t>(line) & ~kMemFlagBits); }
};
static_assert(sizeof(mem_block_header) == 16, "the block header is 16 bytes");

// The links of a block on the global list, just before its header.
struct mem_block_links {
  mem_block_links* next;
  mem_block_links* prev;
};

inline mem_block_header* mem_header_of(const void* payload) {
  return reinterpret_cast<mem_block_header*>(const_cast<char*>(static_cast<const char*>(payload)) -
                                             sizeof(mem_block_header));
}

// Sentinel of the circular list of the blocks too large for the pool's
// slabs (of every block in the sanitizer build).
extern mem_block_links mem_header;
extern SEM* mem_lock;
extern TID mem_tid;
extern std::int32_t mem_cnt;
extern std::int64_t malloc_count;    // bytes on the heap
extern std::int64_t free_count;      // bytes freed by the last sweep
extern std::int64_t mem_block_count; // blocks on the heap
// Counts the sweeps and mfree calls: what is remembered of a block by its
// address holds while the count is unchanged (the block may be gone and
// its address handed out again otherwise).
extern std::uint32_t mem_reuse_epoch;

// The statistics entry of the marking site holding most surviving bytes.
struct mem_site_info {
  std::int64_t bytes;
  const char* file;
  std::int32_t line;
};
extern mem_site_info ms_max_info;

// Creates the heap lock and empties the block list; once, before any value.
// Later calls change nothing.
void minit();
// Gives the memory the C library keeps free (up to 64 MiB at the top of
// its arena, for the next large values) back to the system; for a program
// that has gone quiet.
void mgive_back_free_memory();

// The heap lock is taken on every allocation, so an uncontended take is
// only a note of the holder: no semaphore, no priority change, no holder
// record. The semaphore is taken only when the lock is contended, which
// happens when a holder gave up the processor while holding it (a running
// collection). A task that finds the lock held that way takes the semaphore
// (queueing behind other contenders) and then waits for the light holder's
// release.
extern bool mem_held_by_semaphore;
extern int mem_light_waiters;
void lock_mem_contended(TID self);
void unlock_mem_handing_on();
constexpr std::int32_t kMemReleasesPerCheck = 64;
extern std::int32_t mem_releases_to_check;
// Yields when the running task has run long (not while an exception
// unwinds, where no task may switch).
void unlock_mem_switch_point();
[[noreturn]] void unlock_mem_unheld();

inline void lock_mem() {
  TID self = LThread::GetCurrentThread();
  if (mem_cnt > 0) {
    if (mem_tid == self) {
      ++mem_cnt;
      return;
    }
  } else if (mem_lock->lock->Count() > 0 && !mem_lock->lock->HasWaiters()) {
    mem_tid = self;
    mem_cnt = 1;
    return;
  }
  lock_mem_contended(self);
}

inline void unlock_mem() {
  if (mem_cnt <= 0 || mem_tid != LThread::GetCurrentThread()) unlock_mem_unheld();
  if (--mem_cnt > 0) return;
  mem_tid = nullptr;
  if (mem_held_by_semaphore || mem_light_waiters > 0) unlock_mem_handing_on();
  if (--mem_releases_to_check <= 0) [[unlikely]] unlock_mem_switch_point();
}
// True when the calling task holds the heap lock.
bool mem_lock_held();

// The largest payload of one block: a block's header keeps its size in 32
// bits. Sizes are passed in 64 bits, so that a size computed from data
// never wraps into a small or negative one on the way.
constexpr std::int64_t kMaxBlockBytes = INT32_MAX - 4096;

// A cleared block of the heap. A size beyond kMaxBlockBytes, or memory
// exhausted, stops the program: sizes that data decide go through
// xx_mmalloc_or_null.
void* xx_mmalloc(std::int64_t size, gc_mark_func mark, const char* file, int line);
#define mmalloc(size, mark) xx_mmalloc((size), (mark), __FILE__, __LINE__)
// xx_mmalloc without clearing the payload: the caller writes every byte the
// collector may read before its next switch point.
void* xx_mmalloc_uncleared(std::int64_t size, gc_mark_func mark, const char* file, int line);
#define mmalloc_uncleared(size, mark) xx_mmalloc_uncleared((size), (mark), __FILE__, __LINE__)
// xx_mmalloc for a size that data decide: null, and nothing allocated,
// when the size is negative or beyond kMaxBlockBytes or memory is
// exhausted; the caller makes an error value of it.
void* xx_mmalloc_or_null(std::int64_t size, gc_mark_func mark, const char* file, int line);
#define mmalloc_or_null(size, mark) xx_mmalloc_or_null((size), (mark), __FILE__, __LINE__)
void* mrealloc(void* block, std::int64_t size, gc_mark_func mark);
// mrealloc for a size that data decide: null, with the block left as it
// was, when the size is beyond kMaxBlockBytes or memory is exhausted.
void* mrealloc_or_null(void* block, std::int64_t size, gc_mark_func mark);
void mfree(void* block);
char* copy_mstr(const char* text);
// An l-string copied into a leaf block of the collected heap (null: null).
l_char* ll_copy_mstr(const l_char* text);
// Byte text converted through cm (as _l_string_1, or _l_string_2 for a
// literal), then copied onto the collected heap.
l_char* _nl_copy_mstr_1(const code_manager* cm, const char* text);
l_char* _nl_copy_mstr_2(const code_manager* cm, const char* literal);

// The mark function of leaf blocks.
void gc_text(void* block);

// Stamps the marking site into the block's header and sets its mark bit;
// true when the bit was clear (the block is reached for the first time).
bool mem_mark(const void* block);
inline bool mem_is_marked(const void* block) { return (mem_header_of(block)->mark() & kMemMarked) != 0; }
inline bool mem_is_released(const void* block) {
  return (mem_header_of(block)->mark() & kMemReleased) != 0;
}

// Per-site statistics of surviving bytes, gathered by a sweep.
struct mem_statistics;
mem_statistics* new_mem_statistics();
void free_mem_statistics(mem_statistics* stats);
void insert_mem_statistics(mem_statistics* stats, const mem_block_header* block);
// Ranks the sites (at most 20 kept) and returns how many are ranked.
int sort_ms(mem_statistics* stats);
// The n-th ranked site (0: most bytes), after sort_ms.
const mem_site_info* ranked_ms(const mem_statistics* stats, int n);
// Copies the top site into ms_max_info.
void gc_log(const mem_statistics* stats);

// The sweep: frees every unmarked block, clears the marks of the others;
// the bytes freed. Only the collector calls it, with the heap lock held.
std::int64_t _mem_gc(mem_statistics* stats);

// For tests and tools: the sizes of every block on the heap added up one
// by one, and whether a payload is a live block of the heap.
std::int64_t heap_bytes_by_walk();
bool heap_holds(const void* payload);
