// Collections between ticks: a task whose garbage outgrows the threshold
// collects at its next switch point, unless a lock the collection takes is
// held, in which case it leaves the collection to the tick.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "runtime/scheduler/task.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using lang_test::in_task;

// Bytes of blocks that nothing keeps: each batch is made in a check point
// that is closed at once.
void make_garbage(std::int64_t bytes) {
  for (std::int64_t made = 0; made < bytes; made += 64 * 1024) {
    GcScope scope("garbage");
    for (int i = 0; i < 64; ++i) mmalloc(1024, &gc_text);
  }
}

// More than the growth that starts a collection.
std::int64_t beyond_threshold() { return gc_collect_at - malloc_count + 1024 * 1024; }

TEST(GcPressure, GrowthBeyondTheThresholdCollectsAtTheNextSwitchPoint) {
  ASSERT_TRUE(in_task([] {
    gc_tick_notin_tick(nullptr, 0);
    gc_collect_if_grown();  // takes the heap after that collection as its base
    std::uint64_t before = gc_last_cycle.collections;

    make_garbage(256 * 1024);
    gc_collect_if_grown();
    EXPECT_EQ(gc_last_cycle.collections, before) << "a small growth waits for the tick";

    std::int64_t garbage = beyond_threshold();
    make_garbage(garbage);
    std::int64_t grown = malloc_count;
    gc_collect_if_grown();
    EXPECT_EQ(gc_last_cycle.collections, before + 1);
    EXPECT_LT(malloc_count, grown - garbage + 1024 * 1024);
  }));
}

TEST(GcPressure, AHeldCollectorLockLeavesTheCollectionToTheTick) {
  ASSERT_TRUE(in_task([] {
    gc_tick_notin_tick(nullptr, 0);
    gc_collect_if_grown();
    std::uint64_t before = gc_last_cycle.collections;
    make_garbage(beyond_threshold());

    i_lock_task(gc_task_lock);
    gc_collect_if_grown();  // would wait on the caller's own lock
    EXPECT_EQ(gc_last_cycle.collections, before);
    i_unlock_task(gc_task_lock, "test");

    lock_mem();
    gc_collect_if_grown();  // in the middle of a heap operation
    EXPECT_EQ(gc_last_cycle.collections, before);
    unlock_mem();

    gc_collect_if_grown();
    EXPECT_EQ(gc_last_cycle.collections, before + 1);
  }));
}

// Allocation alone, with no evaluator in sight, asks for the collection;
// it runs at the allocating task's next switch point.
TEST(GcPressure, AllocationBeyondTheThresholdCollectsAtTheNextSwitch) {
  ASSERT_TRUE(in_task([] {
    gc_tick_notin_tick(nullptr, 0);
    std::uint64_t before = gc_last_cycle.collections;
    std::int64_t garbage = beyond_threshold();
    make_garbage(garbage);
    EXPECT_EQ(gc_last_cycle.collections, before) << "an allocation never collects by itself";
    std::int64_t grown = malloc_count;
    sleep_sec(0);
    EXPECT_EQ(gc_last_cycle.collections, before + 1);
    EXPECT_LT(malloc_count, grown - garbage + 1024 * 1024);
    EXPECT_GT(gc_collect_at, malloc_count);
  }));
}

// Live blocks: they stay registered in the caller's open check point.
void make_live(std::int64_t bytes) {
  for (std::int64_t made = 0; made < bytes; made += 1024) mmalloc(1024, &gc_text);
}

TEST(GcPressure, OnlyAHeapGrownByReadingGetsTheMostlyLiveAllowance) {
  ASSERT_TRUE(in_task([] {
    gc_tick_notin_tick(nullptr, 0);
    GcScope scope("live");
    // A live set grown by native code: the usual three quarters.
    make_live(beyond_threshold() + 8 * 1024 * 1024);
    gc_collect_if_grown();
    std::int64_t allowance = gc_collect_at - malloc_count;
    EXPECT_EQ(allowance, std::max<std::int64_t>(malloc_count / 4 * 3, 1024 * 1024));
    // The same growth while the readers take input for it, a sixth of
    // the heap before it found garbage: twice the heap.
    std::int64_t garbage = malloc_count / 6;
    std::int64_t growth = beyond_threshold();
    make_live(growth);
    make_garbage(garbage);
    gc_reader_bytes += (growth + garbage) / 16;
    gc_collect_if_grown();
    ASSERT_GE(gc_last_cycle.last_freed * 16, malloc_count);
    ASSERT_LT(gc_last_cycle.last_freed * 4, malloc_count);
    allowance = gc_collect_at - malloc_count;
    EXPECT_EQ(allowance, malloc_count * 2);
    // Growth from reading with no garbage at all: four times the heap.
    growth = beyond_threshold();
    make_live(growth);
    gc_reader_bytes += growth / 16;
    gc_collect_if_grown();
    allowance = gc_collect_at - malloc_count;
    EXPECT_EQ(allowance, malloc_count * 4);
  }));
}

// After a collection that found a heap grown by reading nearly all live,
// the readers' growth (in proportion to their input) asks for no
// collection, at the allocation or at a switch point; growth they do not
// account for asks as before, and its garbage is found.
TEST(GcPressure, ReadersGrowthIntoANearlyAllLiveHeapAsksForNoCollection) {
  ASSERT_TRUE(in_task([] {
    gc_tick_notin_tick(nullptr, 0);
    GcScope scope("live");
    std::int64_t growth = beyond_threshold();
    make_live(growth);
    gc_reader_bytes += growth / 16;
    std::uint64_t before = gc_last_cycle.collections;
    gc_collect_if_grown();
    ASSERT_EQ(gc_last_cycle.collections, before + 1);
    ASSERT_LT(gc_last_cycle.last_freed * 16, malloc_count);

    // Growth at three times the rate the heap grew by per byte read asks
    // for a collection once it outruns the allowance and the readers'
    // share: they account for twice that rate at most.
    growth = 4 * (gc_collect_at - malloc_count) + 1024 * 1024;
    make_live(growth);
    gc_reader_bytes += growth / 48;
    before = gc_last_cycle.collections;
    gc_collect_if_grown();
    ASSERT_EQ(gc_last_cycle.collections, before + 1);
    ASSERT_LT(gc_last_cycle.last_freed * 16, malloc_count);

    // Three times past the threshold, all of it read at the rate seen.
    before = gc_last_cycle.collections;
    for (int i = 0; i < 3; ++i) {
      growth = beyond_threshold();
      make_live(growth);
      gc_reader_bytes += growth / 48;
      gc_collect_if_grown();
      sleep_sec(0);
    }
    EXPECT_EQ(gc_last_cycle.collections, before) << "the tree being read was marked again";

    // Garbage beyond the threshold with no input behind it.
    const std::int64_t heap_before_garbage = malloc_count;
    const std::int64_t garbage = beyond_threshold();
    make_garbage(garbage);
    gc_collect_if_grown();
    EXPECT_EQ(gc_last_cycle.collections, before + 1);
    EXPECT_GE(gc_last_cycle.last_freed, garbage - 1024 * 1024);
    EXPECT_LT(malloc_count, heap_before_garbage + 1024 * 1024);
    // The heap is no longer growing by reading: the usual allowance.
    EXPECT_EQ(gc_collect_at - malloc_count, std::max<std::int64_t>(malloc_count / 4 * 3, 1024 * 1024));
  }));
}

TEST(GcPressure, GrowthAllowance) {
  constexpr std::int64_t MiB = 1024 * 1024;
  struct {
    std::int64_t heap_after, freed;
    bool grown_by_reading;
    std::int64_t allowed;
  } cases[] = {
      {100 * MiB, 200 * MiB, true, 75 * MiB},  // mostly garbage: three quarters of the live heap
      {100 * MiB, 10 * MiB, true, 200 * MiB},  // grown by reading and mostly live: twice
      {100 * MiB, 10 * MiB, false, 75 * MiB},  // soon after a collection, or not from reading
      {100 * MiB, 25 * MiB, true, 75 * MiB},   // a quarter freed is not mostly live
      {100 * MiB, 6 * MiB, true, 400 * MiB},   // nearly all live (under a sixteenth freed): four times
      {100 * MiB, 0, true, 400 * MiB},
      {100 * MiB, 0, false, 75 * MiB},
      {160 * MiB, 10 * MiB, true, 320 * MiB},  // a sixteenth freed is only mostly live
      {1 * MiB, 0, true, 4 * MiB},
      {100, 0, true, 1 * MiB},                 // at least 1 MiB
      {0, 0, false, 1 * MiB},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gc_growth_allowance(c.heap_after, c.freed, c.grown_by_reading), c.allowed)
        << c.heap_after << " " << c.freed << " " << c.grown_by_reading;
}

}  // namespace
