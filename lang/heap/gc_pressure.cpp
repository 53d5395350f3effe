// Collections between the collector's ticks when the heap grows fast.
//
// A long evaluation allocates tens of megabytes a second and the tick
// collects only every few seconds, and then only once the evaluating task
// gives up the processor. The evaluator therefore asks at its switch points
// (where another task, the collector's included, may run anyway) whether
// the heap has grown by more than it held after the last collection (and
// by at least kMinGrowthBytes, small enough that the garbage is still in
// the caches when it is swept; the heap at most doubles, so a growing one
// touches few new pages), and collects on the calling task when every lock
// the collection takes is free, so that taking them cannot wait on the
// caller itself.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"

namespace {

constexpr std::int64_t kMinGrowthBytes = 1024 * 1024;

std::int64_t g_heap_after_collection = 0;
std::uint64_t g_collections_seen = 0;

}  // namespace

void gc_collect_if_grown() {
  if (gc_last_cycle.collections != g_collections_seen) {
    // A tick's collection ran since the last look: measure from it.
    g_collections_seen = gc_last_cycle.collections;
    g_heap_after_collection = malloc_count;
  }
  std::int64_t allowed = g_heap_after_collection > kMinGrowthBytes ? g_heap_after_collection : kMinGrowthBytes;
  if (malloc_count - g_heap_after_collection < allowed) return;
  if (gc_task_lock == nullptr || mem_cnt > 0 || !gc_locks_all_free()) return;
  gc_tick_notin_tick(nullptr, 0);
  g_collections_seen = gc_last_cycle.collections;
  g_heap_after_collection = malloc_count;
}
