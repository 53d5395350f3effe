// Wait-for-all sync links: a waiter sleeps until every point it linked to
// has been released, whatever the order.
#include "runtime/queues/waitsync.h"

#include "platform/clock.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace keldar_test {
namespace {

// Exercises links between waiting clients and the points they wait for. waitsync_ack links a
// client to a point, waitsync_wakeup releases a point and drops its links, and waitsync_sleep
// blocks its task while links remain, returning 1 if it slept and 0 if nothing was left to wait
// for. waitsync_clear detaches a client from whatever it is still linked to. Points and clients
// are locals of the tests, so their links must not outlive them. The bodies run as harness tasks
// because sleeping suspends the calling task.
int links_of(const waitsync_point& point) {
  int n = 0;
  for (waitsync_link* link = point.links; link != nullptr; link = link->next_of_point) ++n;
  return n;
}

class WaitSync : public ::testing::Test {
 protected:
  void SetUp() override { RuntimeHarness::get(); }
};

TEST_F(WaitSync, AWaiterWakesOnlyWhenTheLastOfItsPointsIsReleased) {
  const std::vector<std::array<int, 3>> orders = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& order : orders) {
    waitsync_point points[3] = {};
    waitsync_client client = {};
    int released = 0;
    // Stays -1 if the waiter never gets past its sleep, which no real count of releases can equal.
    int released_when_woken = -1;
    int slept = -1;
    ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
      for (auto& point : points) waitsync_ack(&client, &point, 0);
      EXPECT_EQ(client.count, 3);
      spawn("releaser", 2, [&] {
        for (int index : order) {
          // The pause lets the waiter fall asleep before the first release and keeps the releases
          // a second apart, so a wake-up after one or two of them would be seen.
          sleep_sec(1);
          // Counted before the wake-up, so the waiter already sees this release when it runs. For
          // order 2, 0, 1 it must read 3, after point 1 went.
          ++released;
          waitsync_wakeup(&points[index]);
        }
      });
      slept = waitsync_sleep(&client);
      released_when_woken = released;
      waitsync_clear(&client);
    }));
    EXPECT_EQ(slept, 1) << order[0] << order[1] << order[2];
    EXPECT_EQ(released_when_woken, 3) << order[0] << order[1] << order[2];
    for (const auto& point : points) EXPECT_EQ(point.links, nullptr);
  }
}

TEST_F(WaitSync, APointReleasedBeforeTheSleepIsNotWaitedFor) {
  waitsync_point points[2] = {};
  waitsync_client client = {};
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    waitsync_ack(&client, &points[0], 0);
    waitsync_ack(&client, &points[1], 0);
    waitsync_wakeup(&points[1]);
    waitsync_wakeup(&points[0]);
    // Both links went with the releases, so there is nothing to sleep for. A release that came
    // early is not lost.
    EXPECT_EQ(waitsync_sleep(&client), 0);
    EXPECT_EQ(client.links, nullptr);
  }));
}

TEST_F(WaitSync, EveryClientOfAPointWakesOnItsRelease) {
  waitsync_point point = {};
  waitsync_client clients[2] = {};
  int woken = 0;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    for (auto& client : clients) {
      waitsync_ack(&client, &point, 0);
      // The capture refers to the array element, which outlives the loop, so each waiter keeps its
      // own client even if it first runs later.
      spawn("waiter", 2, [&] {
        waitsync_sleep(&client);
        ++woken;
      });
    }
    EXPECT_EQ(links_of(point), 2);
    // Gives both waiters time to reach their sleep; the zero below shows that they are held there
    // and have not run through.
    sleep_sec(1);
    EXPECT_EQ(woken, 0);
    waitsync_wakeup(&point);
    sleep_sec(1);
    EXPECT_EQ(woken, 2);
  }));
}

TEST_F(WaitSync, LinkingTwiceMakesOneLinkAndOnlyModeOneMarks) {
  struct Case {
    int first_mode, second_mode;
    std::intptr_t mark;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}, {1, 1, 1}};
  for (const Case& c : cases) {
    waitsync_point point = {};
    waitsync_client client = {};
    ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
      waitsync_ack(&client, &point, c.first_mode);
      waitsync_ack(&client, &point, c.second_mode);
      EXPECT_EQ(links_of(point), 1);
      EXPECT_EQ(client.count, 1);
      EXPECT_EQ(point.mark, c.mark) << c.first_mode << c.second_mode;
      waitsync_clear(&client);
      EXPECT_EQ(point.links, nullptr);
      EXPECT_EQ(client.count, 0);
      EXPECT_EQ(client.links, nullptr);
    }));
  }
}

TEST_F(WaitSync, SleepingWithoutLinksReturnsAtOnce) {
  waitsync_client client = {};
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    std::uint32_t start = platform::mono_seconds();
    EXPECT_EQ(waitsync_sleep(&client), 0);
    // The virtual clock has not moved on to another second, so the call did not wait.
    EXPECT_EQ(platform::mono_seconds(), start);
  }));
}

TEST_F(WaitSync, ReleasingAPointWithoutLinksOnlyClearsIt) {
  waitsync_point point = {nullptr, 1};
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] { waitsync_wakeup(&point); }));
  EXPECT_EQ(point.links, nullptr);
  EXPECT_EQ(point.mark, 0);
}

TEST_F(WaitSync, ClearingAClientLeavesItsPointsWithoutItsLinks) {
  waitsync_point points[2] = {};
  waitsync_client mine = {}, other = {};
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    waitsync_ack(&mine, &points[0], 0);
    waitsync_ack(&mine, &points[1], 0);
    // The second point is shared, so clearing one client has to take its link out of a list that
    // also holds another's.
    waitsync_ack(&other, &points[1], 0);
    waitsync_clear(&mine);
    EXPECT_EQ(points[0].links, nullptr);
    EXPECT_EQ(links_of(points[1]), 1);
    EXPECT_EQ(points[1].links->client, &other);
    // The remaining link must still work after its neighbour was removed: the release reaches the
    // other client and empties its list.
    waitsync_wakeup(&points[1]);
    EXPECT_EQ(other.links, nullptr);
  }));
}

TEST_F(WaitSync, TheWaiterKeepsItsPriority) {
  waitsync_point point = {};
  waitsync_client client = {};
  ASSERT_TRUE(RuntimeHarness::get().run_task(
      [&] {
        waitsync_ack(&client, &point, 0);
        spawn("releaser", 0, [&] { waitsync_wakeup(&point); });
        // A result of 1 proves that the task really slept, so the priority check below covers a
        // full sleep and wake and not an early return.
        EXPECT_EQ(waitsync_sleep(&client), 1);
        EXPECT_EQ(get_pri(nullptr), 1);
      },
      1));
}

using WaitSyncDeathTest = WaitSync;

TEST_F(WaitSyncDeathTest, ADamagedPointStopsTheProgram) {
  waitsync_client client = {};
  // Address 16 is not null but holds no link, so following the list must be caught. EXPECT_EXIT
  // runs each call in a child process, and the number after the PANIC line tells the two calls
  // apart: 1 for linking, 2 for releasing.
  waitsync_point damaged = {reinterpret_cast<waitsync_link*>(16), 0};
  EXPECT_EXIT(waitsync_ack(&client, &damaged, 0), ::testing::ExitedWithCode(1), "PANIC \\*+\n1\n");
  EXPECT_EXIT(waitsync_wakeup(&damaged), ::testing::ExitedWithCode(1), "PANIC \\*+\n2\n");
}

}  // namespace
}  // namespace keldar_test
