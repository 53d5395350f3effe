// Per-task areas: one zero-filled area per task and table, closed when the
// task ends.
#include "runtime/memory/thread_area.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldar_test {
namespace {

// Checks that a table gives each task its own zero-filled area, that areas are closed when their
// task ends, and that a scan reaches the areas of live tasks. The areas carry a small counter
// after the common header, and a close hook copies the owner and the counter into shared lists,
// because an area cannot be read once its task is gone. Tables are initialised inside a task
// before areas are asked for, and sleeps or waits give other tasks time to end before the lists
// are checked.
struct counter_area {
  // Must stay first: pointers to the header are cast to the whole struct and back.
  ta_area area;
  int uses;
  int tag;
};

counter_area* my_counter(thread_area_table* table) { return reinterpret_cast<counter_area*>(get_my_area(table)); }

std::vector<TID> g_closed;
std::vector<int> g_closed_uses;

void note_close(ta_area* area) {
  g_closed.push_back(area->task);
  g_closed_uses.push_back(reinterpret_cast<counter_area*>(area)->uses);
}

const thread_area_template kCounterTemplate{&note_close, sizeof(counter_area), 7};

TEST(ThreadArea, InitTwiceMakesTheBucketsOnce) {
  static thread_area_table table;
  ASSERT_TRUE(RuntimeHarness::get().run_task([] {
    std::int64_t before = get_d_used_memory();
    init_thread_area(&table, kCounterTemplate);
    std::int64_t after_first = get_d_used_memory();
    ta_area** buckets = table.buckets;
    EXPECT_GT(after_first, before);

    // Every value differs from the first template, so a second initialisation that took effect
    // would show as 99 buckets, a null hook or more memory in use.
    init_thread_area(&table, thread_area_template{nullptr, 64, 99});
    EXPECT_EQ(get_d_used_memory(), after_first);
    EXPECT_EQ(table.buckets, buckets);
    EXPECT_EQ(table.bucket_count, 7);
    EXPECT_EQ(table.close_hook, &note_close);
  }));
}

TEST(ThreadArea, EachTaskHasItsOwnZeroFilledAreaClosedAtItsEnd) {
  static thread_area_table table;
  g_closed.clear();
  g_closed_uses.clear();
  TID body_task = nullptr;
  TID other_task = nullptr;
  counter_area* other_area = nullptr;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    body_task = get_tid();
    init_thread_area(&table, kCounterTemplate);
    counter_area* mine = my_counter(&table);
    EXPECT_EQ(mine->area.task, get_tid());
    EXPECT_EQ(mine->uses, 0);
    EXPECT_EQ(mine->tag, 0);
    mine->uses = 1;
    EXPECT_EQ(my_counter(&table), mine) << "the same area on every call";
    // Raises the count from 1 to 2, the value the close hook must report for this task at the end.
    ++my_counter(&table)->uses;

    spawn("area_user", 4, [&] {
      other_task = get_tid();
      other_area = my_counter(&table);
      EXPECT_EQ(other_area->uses, 0) << "a fresh area for another task";
      other_area->uses = 5;
    });
    sleep_sec(1);  // the other task has ended by now
    // Compares addresses only; the other task's area is closed by now and must not be read.
    EXPECT_NE(other_area, mine);
    ASSERT_EQ(g_closed.size(), 1u);
    EXPECT_EQ(g_closed[0], other_task);
    EXPECT_EQ(g_closed_uses[0], 5);
  }));
  // The body's own area closes as its task ends, which may be after run_task returns, so wait for
  // the second entry.
  ASSERT_TRUE(RuntimeHarness::get().run_until([] { return g_closed.size() == 2; }, seconds(5)));
  EXPECT_EQ(g_closed[1], body_task);
  EXPECT_EQ(g_closed_uses[1], 2);
}

struct ScanState {
  int visited = 0;
  TID stop_at = nullptr;
};

int visit_area(ta_area* area, void* argument) {
  auto* state = static_cast<ScanState*>(argument);
  ++state->visited;
  return area->task == state->stop_at ? 7 : 0;
}

TEST(ThreadArea, ScanVisitsEveryAreaAndStopsAtTheFirstNonZero) {
  static thread_area_table table;
  int channel = 0;
  int holding = 0;
  std::vector<TID> holders;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    // Three areas in two buckets force at least two to share one, so the scan has to follow a
    // chain as well as step through buckets.
    init_thread_area(&table, thread_area_template{nullptr, sizeof(counter_area), 2});
    for (int i = 0; i < 3; ++i) {
      spawn("area_holder", 2, [&] {
        holders.push_back(get_tid());
        my_counter(&table);
        ++holding;
        // Sleeping here keeps the task alive, and its area with it, until the scans are done.
        i_sleep_task(&channel, nullptr);
      });
    }
    while (holding < 3) sleep_sec(1);

    ScanState all;
    EXPECT_EQ(scan_ta(&table, &visit_area, &all), 0);
    EXPECT_EQ(all.visited, 3);

    ScanState stopped;
    stopped.stop_at = holders[1];
    EXPECT_EQ(scan_ta(&table, &visit_area, &stopped), 7);
    // The place of the chosen area in the scan is not fixed, so only the upper bound is checked.
    EXPECT_LE(stopped.visited, 3);

    wakeup_task(&channel);
    sleep_sec(1);
    ScanState after;
    EXPECT_EQ(scan_ta(&table, &visit_area, &after), 0);
    EXPECT_EQ(after.visited, 0) << "the holders' areas went with them";
  }));
}

TEST(ThreadArea, ScanOfAnInactiveTableFindsNothing) {
  static thread_area_table table;
  ScanState state;
  EXPECT_EQ(scan_ta(&table, &visit_area, &state), 0);
  EXPECT_EQ(state.visited, 0);
}

}  // namespace
}  // namespace keldar_test
