// Blocks, sites and totals of the debug allocator.
#include "runtime/memory/d_alloc.h"

#include "runtime/memory/d_alloc_lock.h"
#include "runtime/memory/d_alloc_purge.h"
#include "runtime/memory/d_alloc_report.h"
#include "runtime/memory/live_block_set.h"
#include "runtime/scheduler/lock.h"
#include "runtime/system/panic.h"
#include "runtime/memory/recent_frees.h"
#include "runtime/scheduler/task.h"
#include "runtime/queues/tick.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// In front of the caller's bytes. Sixteen bytes keep the caller's part as
// aligned as the platform's own blocks.
struct block_header {
  mem_site* site;
  std::int32_t size;
  std::int32_t padding;
};
static_assert(sizeof(block_header) == 16);

// What the used total charges besides the caller's bytes. A site record
// counts 20 bytes whatever its size on this machine, so that totals keep
// the meaning the memory budget and its purge levels were set by.
constexpr std::int64_t kBlockCharge = sizeof(block_header);
constexpr std::int64_t kSiteCharge = 20;

constexpr int kSiteBuckets = 53;
constexpr int kReportPeriodSec = 30;

mem_site* g_sites[kSiteBuckets];
std::int64_t g_used_memory = 0;
bool g_any_allocation = false;
SEM* md_lock = nullptr;

// Made on first use, so that allocations from other files' static
// initialisers find them, and never destroyed, so that frees from static
// destructors still find them.
LiveBlockSet& live_blocks() {
  static auto* blocks = new LiveBlockSet();
  return *blocks;
}

RecentFrees& recent_frees() {
  static auto* frees = new RecentFrees();
  return *frees;
}

int bucket_of(int line) { return ((line % kSiteBuckets) + kSiteBuckets) % kSiteBuckets; }

bool same_file(const char* a, const char* b) { return a == b || std::strcmp(a, b) == 0; }

// The site record of (file, line), made on first use. Called locked.
mem_site* site_of(const char* file, int line) {
  mem_site*& bucket = g_sites[bucket_of(line)];
  for (mem_site* site = bucket; site != nullptr; site = site->next) {
    if (site->line == line && same_file(site->file, file)) return site;
  }
  auto* site = static_cast<mem_site*>(std::malloc(sizeof(mem_site)));
  if (site == nullptr) return nullptr;
  *site = mem_site{bucket, file, line, 0, nullptr};
  bucket = site;
  g_used_memory += kSiteCharge;
  return site;
}

block_header* header_of(void* pointer) { return static_cast<block_header*>(pointer) - 1; }

[[noreturn]] void stop_unlocked(const char* message) {
  unlock_memory_table();
  er_panic_x(message);
}

// The block behind `pointer` when it is live; otherwise reports where it
// was freed before, when that is remembered, and stops.
block_header* live_header_or_stop(void* pointer) {
  if (pointer == nullptr) stop_unlocked("xx_d_f_ree(1)");
  block_header* header = header_of(pointer);
  if (live_blocks().contains(header)) {
    if (header->site == nullptr || header->size < 0) stop_unlocked("xx_d_f_ree(1)");
    return header;
  }
  if (const RecentFrees::Entry* first = recent_frees().find(header)) {
    std::fprintf(stderr, "FILE %s %i\n", first->file, static_cast<int>(first->line));
  }
  stop_unlocked("xx_d_f_ree(1)");
}

}  // namespace

void lock_memory_table() {
  if (md_lock != nullptr) i_lock_task(md_lock);
}

void unlock_memory_table() {
  if (md_lock != nullptr) i_unlock_task(md_lock, "md_lock");
}

void init_d_alloc() {
  if (g_any_allocation) er_panic("init_d_alloc");
  i_new_lock(&md_lock, kLockNumberMemory);
  new_tick(&list_tick, kReportPeriodSec, 0);
  create_task(&memory_debug_task, nullptr, 0, "memory_debug_task");
}

void* xx_d_alloc(std::int32_t size, const char* file, int line) {
  if (size < 0) er_panic("alloc");
  auto* header = static_cast<block_header*>(std::malloc(sizeof(block_header) + static_cast<std::size_t>(size)));
  if (header == nullptr) er_panic("alloc");
  lock_memory_table();
  mem_site* site = site_of(file, line);
  if (site == nullptr || !live_blocks().insert(header)) {
    unlock_memory_table();
    std::free(header);
    er_panic("alloc");
  }
  g_any_allocation = true;
  *header = block_header{site, size, 0};
  site->live_bytes += size;
  g_used_memory += size + kBlockCharge;
  unlock_memory_table();
  return header + 1;
}

void* xx_d_calloc(std::int32_t count, std::int32_t size, const char* file, int line) {
  // A product that does not fit would hand out a block smaller than asked.
  std::int64_t bytes = std::int64_t{count} * size;
  if (count < 0 || size < 0 || bytes > std::numeric_limits<std::int32_t>::max()) er_panic("alloc");
  void* block = xx_d_alloc(static_cast<std::int32_t>(bytes), file, line);
  std::memset(block, 0, static_cast<std::size_t>(bytes));
  return block;
}

void* d_re_alloc(void* pointer, std::int32_t size) {
  if (pointer == nullptr) return xx_d_alloc(size, __FILE__, __LINE__);
  if (size < 0) return nullptr;
  lock_memory_table();
  block_header* header = header_of(pointer);
  if (!live_blocks().contains(header) || header->site->live_bytes < header->size) {
    stop_unlocked("d_re_alloc");
  }
  mem_site* site = header->site;
  std::int32_t old_size = header->size;
  // Out of the set while the platform moves it, back in wherever it ends
  // up: right after an erase the set always has room for one insert.
  live_blocks().erase(header);
  auto* moved = static_cast<block_header*>(std::realloc(header, sizeof(block_header) + static_cast<std::size_t>(size)));
  if (moved == nullptr) {
    live_blocks().insert(header);
    unlock_memory_table();
    return nullptr;
  }
  live_blocks().insert(moved);
  moved->size = size;
  site->live_bytes += size - old_size;
  g_used_memory += size - old_size;
  unlock_memory_table();
  return moved + 1;
}

void xx_d_f_ree(void* pointer, const char* file, int line) {
  lock_memory_table();
  block_header* header = live_header_or_stop(pointer);
  mem_site* site = header->site;
  std::int32_t size = header->size;
  live_blocks().erase(header);
  recent_frees().record(header, file, line);
  site->live_bytes -= size;
  std::free(header);
  g_used_memory -= size + kBlockCharge;
  if (site->live_bytes < 0) stop_unlocked("xx_d_f_ree(2)");
  unlock_memory_table();
}

std::int64_t get_d_used_memory() { return g_used_memory; }

mem_site* get_mem_debug_list(mem_site* site) {
  int bucket = 0;
  if (site != nullptr) {
    if (site->next != nullptr) return site->next;
    bucket = bucket_of(site->line) + 1;
  }
  for (; bucket < kSiteBuckets; ++bucket) {
    if (g_sites[bucket] != nullptr) return g_sites[bucket];
  }
  return nullptr;
}
