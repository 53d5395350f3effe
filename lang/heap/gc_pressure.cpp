// Collections between the collector's ticks when the heap grows fast.
//
// The tick collects every few seconds at most, and only once the task that
// allocates gives up the processor; a reader or native code can allocate
// tens of megabytes a second. So every allocation compares the heap with a
// threshold set after each collection (gc_collect_at), and crossing it asks
// for a collection:
//
// - The allocator itself never collects (its callers hold freshly made
//   values in locals, and it may switch only after the block is
//   registered and the heap lock released). It wakes
//   the pressure task instead, without giving up the processor; that task
//   runs at the allocating task's next switch point, where any collection
//   may run anyway, and collects if the heap is still beyond the threshold.
// - The evaluator asks at its own switch points (gc_collect_if_grown) and
//   collects at once on the calling task when every lock the collection
//   takes is free, so that taking them cannot wait on the caller itself.
//
// The threshold: the heap may grow by three quarters of what it held after
// the last collection (so it stays within 1.75 times the live heap, and
// the marking work stays in proportion to the allocation), and by at least
// kMinGrowthBytes, small
// enough that the garbage is still in the caches when it is swept. A
// collection that found the heap mostly live while a reader was building
// a large tree lets it grow by twice that before the next one, and one
// that found it nearly all live by four times: collecting again would mark
// the same tree for little gain (the marking a read costs falls with the
// growth factor, and a heap with next to no garbage keeps next to none
// however far it grows). The growth counts as the reader's when the
// readers took at least one byte of input for every kReadGrowthRatio
// bytes the heap grew. A program whose live set has only
// stopped growing keeps the usual allowance, so that it does not run up
// to three times its live heap before its garbage is found. (Only a
// collection the growth asked for counts: one that comes soon after
// another finds little garbage whatever the heap holds.)
//
// Once a collection has found a heap grown by reading nearly all live, the
// growth the readers account for (up to twice the bytes per byte of input
// that the heap grew by before it, within kMinExemptRatio and
// kReadGrowthRatio, for each byte they take from then on) does not count
// towards the next one: a tree being read stays live however far it grows, and marking it again
// and again while it grows is most of what a large read costs otherwise
// (where the collections fell decided whether they marked a fifth or the
// whole of it). Growth beyond that, or once reading stops, counts as
// before, so garbage made beside the readers is found in time; garbage the
// readers themselves make at their earlier rate is found by the timed
// collection, after which the usual rule holds again.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"

#include <algorithm>
#include <limits>

std::int64_t gc_collect_at = std::numeric_limits<std::int64_t>::max();
std::int64_t gc_reader_bytes = 0;

namespace {

constexpr std::int64_t kMinGrowthBytes = 1024 * 1024;
// A collection that freed less than this fraction of what the heap held
// after it found the heap mostly live.
constexpr std::int64_t kMostlyLiveDivisor = 4;
// A collection that freed less than this fraction found it nearly all live.
constexpr std::int64_t kNearlyAllLiveDivisor = 16;
// Values read take ten to twenty bytes of heap per input byte; a heap that
// grows by more than this per byte read grows from something else.
constexpr std::int64_t kReadGrowthRatio = 64;
// The least growth per byte read that is exempt (see above).
constexpr std::int64_t kMinExemptRatio = 16;
// What the heap and the readers stood at after the last collection.
std::int64_t g_heap_after_last = 0;
std::int64_t g_reader_bytes_at_last = 0;
// The threshold the last collection set, and whether the readers' growth
// is exempt from it (the heap was found nearly all live after reading).
std::int64_t g_threshold = std::numeric_limits<std::int64_t>::max();
bool g_reading_exempt = false;
std::int64_t g_exempt_ratio = kReadGrowthRatio;
constexpr int kPressureTaskPriority = 5;

bool g_collection_wanted = false;
LThread* g_pressure_task = nullptr;
// True while the pressure task waits for a request and for nothing else (a
// wake-up must not cut short a wait for one of the collection's locks).
bool g_pressure_task_idle = false;

void pressure_task(void*) {
  LThread* self = LThread::GetCurrentThread();
  g_pressure_task = self;
  for (;;) {
    self->SetupAsynchronousResume();
    if (!g_collection_wanted) {
      g_pressure_task_idle = true;
      self->SuspendUntilAsyncResume();
      g_pressure_task_idle = false;
    }
    g_collection_wanted = false;
    if (malloc_count > gc_collect_at && !gc_growth_exempt()) gc_tick_notin_tick(nullptr, 0);
  }
}

}  // namespace

std::int64_t gc_growth_allowance(std::int64_t heap_after, std::int64_t freed, bool grown_by_reading) {
  std::int64_t allowed = heap_after / 4 * 3;
  if (grown_by_reading && freed * kNearlyAllLiveDivisor < heap_after) {
    allowed = heap_after * 4;
  } else if (grown_by_reading && freed * kMostlyLiveDivisor < heap_after) {
    allowed = heap_after * 2;
  }
  return allowed > kMinGrowthBytes ? allowed : kMinGrowthBytes;
}

bool gc_growth_exempt() {
  if (!g_reading_exempt) return false;
  const std::int64_t exempt = (gc_reader_bytes - g_reader_bytes_at_last) * g_exempt_ratio;
  const std::int64_t threshold = g_threshold + exempt;
  if (malloc_count > threshold) return false;
  // Asked again only once the heap outgrows what the readers account for
  // now.
  gc_collect_at = threshold;
  return true;
}

void gc_rearm_growth(std::int64_t freed) {
  // Only a heap that grew by its whole allowance tells how much of what is
  // allocated stays live: a tick that comes soon after a collection finds
  // little garbage in a heap that is mostly garbage.
  const bool grown = malloc_count + freed > gc_collect_at;
  const std::int64_t growth = malloc_count + freed - g_heap_after_last;
  const std::int64_t read = gc_reader_bytes - g_reader_bytes_at_last;
  const bool reading = read * kReadGrowthRatio >= growth;
  gc_collect_at = malloc_count + gc_growth_allowance(malloc_count, freed, grown && reading);
  g_threshold = gc_collect_at;
  g_reading_exempt = grown && reading && freed * kNearlyAllLiveDivisor < malloc_count;
  if (g_reading_exempt) {
    const std::int64_t twice_the_rate = read > 0 ? 2 * growth / read : kReadGrowthRatio;
    g_exempt_ratio = std::clamp(twice_the_rate, kMinExemptRatio, kReadGrowthRatio);
  }
  g_heap_after_last = malloc_count;
  g_reader_bytes_at_last = gc_reader_bytes;
  g_collection_wanted = false;
}

void gc_start_pressure_task() {
  static bool started = false;
  if (started) return;
  started = true;
  if (gc_collect_at == std::numeric_limits<std::int64_t>::max()) gc_rearm_growth(0);
  create_task(&pressure_task, nullptr, kPressureTaskPriority, "gc_pressure");
}

void gc_heap_grew() {
  if (g_collection_wanted) return;
  g_collection_wanted = true;
  if (g_pressure_task_idle) LThread::ThreadAsynchronousResume(g_pressure_task);
}

void gc_collect_if_grown() {
  if (malloc_count <= gc_collect_at || gc_growth_exempt()) return;
  if (gc_task_lock == nullptr || mem_cnt > 0 || !gc_locks_all_free()) return;
  gc_tick_notin_tick(nullptr, 0);
}
