// The release ring: a handed-in block lives for 50 more hand-ins of its
// task, or until the task ends.
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/task.h"
#include "runtime/memory/thread_area.h"
#include "tests/runtime/memory/site_lookup.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace keldar_test {
namespace {

// Follows blocks handed to set_buffer, which puts them in a ring belonging to the calling task
// instead of freeing them at once. Live bytes per site show when a block is really freed: when a
// later hand-in pushes it out, oldest first, or when its task ends. The bodies therefore run as
// harness tasks, and what the end of a task frees is checked from outside.
void hand_in(int count, const char* site) {
  for (int i = 0; i < count; ++i) set_buffer(xx_d_alloc(8, site, 1));
}

bool site_empties(const char* site) {
  // Polls for up to 5 seconds, because the ring may be emptied a little after run_task has
  // returned.
  return RuntimeHarness::get().run_until([site] { return live_bytes_at(site, 1) == 0; }, seconds(5));
}

TEST(ReleaseRing, TheFiftyFirstHandInFreesTheFirst) {
  ASSERT_TRUE(RuntimeHarness::get().run_task([] {
    auto* first = static_cast<char*>(xx_d_alloc(8, "ring_first.c", 1));
    std::strcpy(first, "kept");
    set_buffer(first);
    // With the first block this makes 50, which fills the ring exactly.
    hand_in(49, "ring_rest.c");
    EXPECT_EQ(live_bytes_at("ring_first.c", 1), 8) << "the 50th hand-in keeps the first";
    EXPECT_STREQ(first, "kept");
    hand_in(1, "ring_rest.c");
    EXPECT_EQ(live_bytes_at("ring_first.c", 1), 0);
    EXPECT_EQ(live_bytes_at("ring_rest.c", 1), 50 * 8);
    // 60 blocks of this site have now been handed in, and the 10 oldest of them are freed.
    hand_in(10, "ring_rest.c");
    EXPECT_EQ(live_bytes_at("ring_rest.c", 1), 50 * 8) << "the ring holds 50 at most";
  }));
  EXPECT_TRUE(site_empties("ring_rest.c"));
}

TEST(ReleaseRing, TasksCountTheirBlocksSeparately) {
  ASSERT_TRUE(RuntimeHarness::get().run_task([] {
    hand_in(30, "ring_task_a.c");
    bool b_done = false;
    spawn("ring_b", 2, [&] {
      // 30 + 30 is more than 50, so a ring shared by both tasks would already have freed blocks of
      // the first.
      hand_in(30, "ring_task_b.c");
      EXPECT_EQ(live_bytes_at("ring_task_a.c", 1), 30 * 8);
      EXPECT_EQ(live_bytes_at("ring_task_b.c", 1), 30 * 8);
      b_done = true;
    });
    while (!b_done) sleep_sec(1);
    // One more second lets the finished task be cleaned up after it sets the flag.
    sleep_sec(1);
    EXPECT_EQ(live_bytes_at("ring_task_b.c", 1), 0) << "freed when that task ended";
    EXPECT_EQ(live_bytes_at("ring_task_a.c", 1), 30 * 8);

    // 30 + 20 fills this task's ring; the single hand-in after it pushes out the oldest block of
    // the first site.
    hand_in(20, "ring_task_c.c");
    EXPECT_EQ(live_bytes_at("ring_task_a.c", 1), 30 * 8);
    hand_in(1, "ring_task_c.c");
    EXPECT_EQ(live_bytes_at("ring_task_a.c", 1), 29 * 8);
  }));
  EXPECT_TRUE(site_empties("ring_task_a.c"));
  EXPECT_TRUE(site_empties("ring_task_c.c"));
}

TEST(ReleaseRing, ATaskEndingWithSevenBlocksFreesAllSeven) {
  std::int64_t before = 0;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    hand_in(1, "ring_seven.c");  // makes the area and the site
    // Taken after the first hand-in, so that the six others add just 8 + 16 bytes each, 144 in
    // all.
    before = get_d_used_memory();
    hand_in(6, "ring_seven.c");
    EXPECT_EQ(live_bytes_at("ring_seven.c", 1), 7 * 8);
    EXPECT_EQ(get_d_used_memory() - before, 6 * (8 + 16));
  }));
  EXPECT_TRUE(site_empties("ring_seven.c"));
}

TEST(ReleaseRingDeathTest, FreeingAHandedInBlockAgainNamesTheHandIn) {
  // The runtime runs other threads' worth of state: start the child afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(RuntimeHarness::get().run_task([] {
    void* block = xx_d_alloc(8, "ring_twice.c", 1);
    xx_set_buffer(block, "hand_in_site.c", 321);
    // A full ring's worth of later hand-ins pushes the block out and frees it, so the explicit
    // free is the second one. The message has to name the place of the hand-in, since that is
    // where the caller gave the block up.
    hand_in(kReleaseRingSlots, "ring_twice_rest.c");
    xx_d_f_ree(block, "ring_twice.c", 2);
  }),
               "FILE hand_in_site.c 321.*xx_d_f_ree\\(1\\)");
}

}  // namespace
}  // namespace keldar_test
