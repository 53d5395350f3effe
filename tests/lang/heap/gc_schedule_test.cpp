// The collector's schedule: the interval rule, and the tick following it
// on the virtual clock.
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/heap/heap.h"
#include "platform/clock.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"
#include "tests/lang/values/lang_runtime.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>
#include <vector>

namespace {

struct interval_case {
  int interval;
  std::int64_t freed;
  bool descriptors_short;
  int duration;
  int expected;
};

TEST(CollectorSchedule, IntervalFollowsTheGarbageFound) {
  const interval_case cases[] = {
      {10, 2000000, false, 0, 5},   // much garbage: halve
      {5, 1000001, false, 0, 2},
      {1, 5000000, false, 0, 1},    // not below 1
      {10, 1000000, false, 0, 10},  // 500,000 to 1,000,000: unchanged
      {4, 500000, false, 0, 4},
      {4, 499999, false, 0, 5},     // little garbage: one more second
      {10, 0, false, 0, 10},        // not above 10
      {15, 0, false, 0, 10},
      {8, 0, true, 0, 4},           // descriptors short: halve
      {10, 0, false, 3, 15},        // the floor of five durations wins over 10
      {10, 2000000, false, 2, 10},  // halved to 5, raised to the floor
      {6, 700000, false, 2, 10},
  };
  for (const interval_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.interval << " " << c.freed << " " << c.duration);
    EXPECT_EQ(gc_next_interval(c.interval, c.freed, c.descriptors_short, c.duration), c.expected);
  }
}

std::vector<double> g_times;
std::vector<int> g_periods;  // the period that led to each collection
platform::Nanos g_start = 0;

// Only the tick's collections: those the heap's growth asks for run on the
// pressure task and leave the period alone.
void observe(std::int64_t, std::int64_t) {
  if (std::string_view(LThread::GetCurrentThread()->mName) == "gc_pressure") return;
  g_times.push_back((platform::now_nanos() - g_start) / 1e9);
  g_periods.push_back(gc_tick_interval);
}

bool g_churn = true;
bool g_churn_done = false;

// A live block whose growth allowance (three quarters of it) is larger
// than the churn between two ticks, so that the heap's growth never asks
// for a collection of its own here: the tick's collections find all the
// garbage.
void* g_ballast = nullptr;
void mark_ballast() { gc_text(g_ballast); }

void slow_root() { keldar_test::burn_ticks(3 * 60); }

// The intervals between the collections after index `from`.
std::vector<int> gaps(size_t from) {
  std::vector<int> out;
  for (size_t i = from + 1; i < g_times.size(); ++i)
    out.push_back(static_cast<int>(g_times[i] - g_times[i - 1] + 0.5));
  return out;
}

TEST(CollectorSchedule, TickAdaptsBetweenOneAndTenSeconds) {
  lang_test::start_language();
  auto& harness = keldar_test::RuntimeHarness::get();
  g_start = platform::now_nanos();
  gc_set_pause_observer(&observe);
  g_ballast = mmalloc(32 * 1024 * 1024, &gc_text);
  gc_set_root(gc_root::htmldb, &mark_ballast);

  // Phase 1: 1.5 MB of garbage every second: the period halves down to 1.
  keldar_test::spawn("churn", 2, [] {
    while (g_churn) {
      for (int i = 0; i < 1500; ++i) mmalloc(1000, &gc_text);
      sleep_sec(1);
    }
    g_churn_done = true;
  });
  ASSERT_TRUE(harness.run_until([] { return g_periods.size() >= 6; }, keldar_test::seconds(60)));
  std::vector<int> busy = gaps(0);
  EXPECT_EQ(busy.back(), 1);
  for (size_t i = 1; i < busy.size(); ++i) EXPECT_LE(busy[i], busy[i - 1]);
  for (size_t i = 1; i < g_times.size(); ++i)
    EXPECT_EQ(static_cast<int>(g_times[i] - g_times[i - 1] + 0.5), g_periods[i]) << i;

  // Phase 2: no garbage: one second more each time, up to 10.
  g_churn = false;
  ASSERT_TRUE(harness.run_until([] { return g_churn_done; }, keldar_test::seconds(5)));
  size_t quiet_from = g_times.size() - 1;
  ASSERT_TRUE(harness.run_until([] { return g_periods.size() >= 6 + 12; }, keldar_test::seconds(120)));
  std::vector<int> quiet = gaps(quiet_from);
  ASSERT_GE(quiet.size(), 10u);
  for (size_t i = 1; i < quiet.size(); ++i) EXPECT_EQ(quiet[i], std::min(quiet[i - 1] + 1, 10)) << i;
  EXPECT_EQ(quiet.back(), 10);

  // Phase 3: a collection that takes 3 seconds puts the next one 15 s off.
  gc_set_root(gc_root::viewer, &slow_root);
  size_t slow_from = g_times.size() - 1;
  ASSERT_TRUE(harness.run_until([&] { return g_times.size() >= slow_from + 3; }, keldar_test::seconds(60)));
  gc_set_root(gc_root::viewer, nullptr);
  EXPECT_EQ(gc_last_cycle.last_duration_sec, 3);
  // Times are taken at the end of each collection, which itself lasts 3 s.
  std::vector<int> slow = gaps(slow_from);
  EXPECT_EQ(slow[1], 15 + 3);
  gc_set_pause_observer(nullptr);
  gc_set_root(gc_root::htmldb, nullptr);
  for (size_t i = 0; i < g_times.size(); ++i)
    std::printf("collection %2zu at %6.1f s (virtual), period before it %2d s\n", i, g_times[i], g_periods[i]);
}

}  // namespace
