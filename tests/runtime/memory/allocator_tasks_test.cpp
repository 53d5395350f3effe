// The allocator once started: its lock, the report every 30 s and the purge
// task, on the virtual clock.
#include "runtime/memory/d_alloc.h"
#include "runtime/memory/d_alloc_purge.h"
#include "runtime/scheduler/lock.h"
#include "runtime/system/report.h"
#include "runtime/system/sys_param.h"
#include "tests/runtime/memory/site_lookup.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace keldar_test {
namespace {

// Checks the allocator inside the running runtime: the lock it registered, accounting for calls
// made by a task, the periodic memory report and the purge task. Callbacks write what they see to
// a counter or a global, and the tests examine it afterwards, in the timed cases after advancing
// the harness clock. The used total is shared by the whole process, so it is compared with a
// figure taken earlier in the same test.
struct LockCount {
  int memory_locks = 0;
};

// Matches the registering file by substring, so a leading path does not matter.
void count_memory_lock(D_SEM*, int number, const char* file, int, void* argument) {
  if (number == kLockNumberMemory && std::strstr(file, "d_alloc.cpp") != nullptr) {
    ++static_cast<LockCount*>(argument)->memory_locks;
  }
}

TEST(StartedAllocator, HasItsNumberedLock) {
  RuntimeHarness::get();
  LockCount count;
  for_each_registered_lock(&count_memory_lock, &count);
  EXPECT_EQ(count.memory_locks, 1);
}

TEST(StartedAllocator, AllocatesFromTasksUnderItsLock) {
  std::int64_t before = 0;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    before = get_d_used_memory();
    void* block = xx_d_alloc(10, "task_alloc.c", 1);
    // 10 bytes asked for, 16 per block and 20 for the new site record; the free below gives back
    // 26 and leaves the 20.
    EXPECT_EQ(get_d_used_memory() - before, 46);
    xx_d_f_ree(block, "task_alloc.c", 2);
    EXPECT_EQ(get_d_used_memory() - before, 20);
  }));
}

struct ReportLine {
  platform::Nanos at;
  std::string text;
};
std::vector<ReportLine> g_report;

void capture_report(int level, int layer, const char* text) {
  if (level == LOG_DEBUG && layer == LOG_LIB) g_report.push_back({platform::now_nanos(), text});
}

TEST(StartedAllocator, ReportsEveryThirtySeconds) {
  RuntimeHarness& harness = RuntimeHarness::get();
  void* block = xx_d_alloc(123456, "report_tick.c", 9);
  g_report.clear();
  set_log_sink(&capture_report);
  // Any stretch of 95 seconds holds at least three ticks of a 30 second period, whatever its
  // phase.
  harness.run_for(seconds(95));
  set_log_sink(nullptr);
  xx_d_f_ree(block, "report_tick.c", 10);

  std::vector<platform::Nanos> ends;
  int lines_naming_the_site = 0;
  for (const auto& line : g_report) {
    if (line.text == "MEM_END\n") ends.push_back(line.at);
    if (line.text.find("report_tick.c:9 / size=123456") != std::string::npos) ++lines_naming_the_site;
  }
  ASSERT_GE(ends.size(), 3u);
  for (std::size_t i = 1; i < ends.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(ends[i] - ends[i - 1]), static_cast<double>(seconds(30)),
                static_cast<double>(seconds(1)));
  }
  EXPECT_GE(lines_naming_the_site, static_cast<int>(ends.size())) << "the largest site is in every report";
}

// A cache holding one large block, given back when asked.
struct BigCache {
  void* block = nullptr;
  std::vector<std::int64_t> asked;
};
BigCache g_cache;

int big_cache_check(std::int32_t* cost) {
  if (g_cache.block == nullptr) return 1;
  *cost = 1;
  return 0;
}

// Ignores the amount asked for and frees the whole block; the null pointer then makes the check
// refuse, so no second purge follows.
void big_cache_purge(std::int64_t bytes) {
  g_cache.asked.push_back(bytes);
  xx_d_f_ree(g_cache.block, "big_cache", 1);
  g_cache.block = nullptr;
}

TEST(StartedAllocator, PurgeTaskGivesMemoryBackUnderASmallBudget) {
  constexpr std::int32_t kCacheSize = 4 << 20;
  constexpr std::int64_t kReserve = 26214400;
  RuntimeHarness& harness = RuntimeHarness::get();
  static mem_purge entry{&big_cache_check, &big_cache_purge, nullptr};
  set_mem_purge(&entry);
  g_cache.block = xx_d_alloc(kCacheSize, "big_cache.c", 1);

  // Far below the start level of the usual budget: nobody is asked.
  ASSERT_LT(get_d_used_memory(), purge_levels_for(get_mem_size()).start);
  harness.run_for(seconds(12));
  EXPECT_TRUE(g_cache.asked.empty());

  // A budget whose start level lies 1 MiB below the used total.
  std::int64_t used = get_d_used_memory();
  std::int64_t saved_budget = free_mem_size;
  // Solves start = (budget - reserve) / 2 for a start of used - 1 MiB. With 6 MiB used, start is 5
  // MiB and the target, a third of the same room, about 3.3 MiB; freeing the 4 MiB block then gets
  // below it.
  free_mem_size = kReserve + 2 * (used - (1 << 20));
  mem_purge_levels levels = purge_levels_for(get_mem_size());
  harness.run_for(seconds(12));
  // Restored before the assertions, since a failing ASSERT returns at once and would leave the
  // small budget to later tests.
  free_mem_size = saved_budget;

  ASSERT_EQ(g_cache.asked.size(), 1u);
  EXPECT_EQ(g_cache.block, nullptr);
  EXPECT_GT(g_cache.asked[0], 0);
  EXPECT_LE(g_cache.asked[0], (used - levels.target) / 3 + 4096);
  EXPECT_LE(get_d_used_memory(), used - kCacheSize);
  EXPECT_LE(get_d_used_memory(), levels.target);
}

}  // namespace
}  // namespace keldar_test
