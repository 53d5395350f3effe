// Collections and open files: reader contexts over file streams that only
// unreachable values hold are closed by the next collection; while more
// than half of the allowed files are open the collector's tick runs twice
// as often; and a file open that runs out of descriptors gets them back
// from an immediate collection.
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/task.h"
#include "tests/lang/reader/reader_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace {

// Opens n reader contexts over /dev/null inside a check point of their own
// and closes it, so that nothing reaches them afterwards. Their handles are
// kept only to look at.
std::vector<stream*> open_unreachable_readers(int n) {
  std::vector<stream*> streams;
  gc_push(nullptr, nullptr, "unreachable readers");
  for (int i = 0; i < n; ++i) {
    stream* s = s_open_file("/dev/null", O_RDONLY, 0);
    if (s == nullptr) break;
    n_init_parse(s, "null.qn", nullptr);
    streams.push_back(s);
  }
  gc_pop(nullptr, nullptr);
  return streams;
}

// Takes every descriptor left under the current limit, past the stream
// layer, so that the next file open fails with "too many open files".
std::vector<int> fill_descriptors() {
  std::vector<int> fds;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fds.push_back(fd);
  return fds;
}

void release(const std::vector<int>& fds) {
  for (int fd : fds) close(fd);
}

int still_open(const std::vector<stream*>& streams) {
  int n = 0;
  for (stream* s : streams) n += s_exist(s);
  return n;
}

// Waits (at most 30 s) until a collection of the tick changes the interval.
bool wait_for_new_interval(int interval) {
  for (int i = 0; i < 30 && gc_tick_interval == interval; ++i) sleep_sec(1);
  return gc_tick_interval != interval;
}

TEST(CollectorDescriptors, ShortDescriptorsHalveTheTickAndUnreachableStreamsAreClosed) {
  ASSERT_TRUE(reader_test::in_task([] {
    // Files the test itself holds, until more than half the limit is open.
    std::vector<stream*> held;
    while (s_check_resource() == 0) {
      stream* s = s_open_file("/dev/null", O_RDONLY, 0);
      ASSERT_NE(s, nullptr);
      held.push_back(s);
    }
    std::vector<stream*> lost = open_unreachable_readers(10);
    ASSERT_EQ(still_open(lost), 10);
    const int interval = gc_tick_interval;
    ASSERT_EQ(interval, 10);
    // The next tick's collection, with descriptors short, sets the interval.
    ASSERT_TRUE(wait_for_new_interval(interval));
    EXPECT_EQ(gc_tick_interval, 5);
    EXPECT_EQ(still_open(lost), 0);
    EXPECT_EQ(still_open(held), static_cast<int>(held.size()));
    // Descriptors no longer short: the interval grows again.
    for (stream* s : held) s_close(s);
    ASSERT_TRUE(wait_for_new_interval(5));
    EXPECT_EQ(gc_tick_interval, 6);
  }));
}

TEST(CollectorDescriptors, OpenOutOfDescriptorsCollectsAndRetries) {
  ASSERT_TRUE(reader_test::in_task([] {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Readers nothing reaches, then every descriptor left taken.
    std::vector<stream*> lost = open_unreachable_readers(8);
    ASSERT_EQ(lost.size(), 8u);
    std::vector<int> filler = fill_descriptors();
    const std::uint64_t collections = gc_last_cycle.collections;
    stream* s = s_open_file("/dev/null", O_RDONLY, 0);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(gc_last_cycle.collections, collections + 1);
    EXPECT_EQ(still_open(lost), 0);
    if (s != nullptr) s_close(s);
    release(filler);
    setrlimit(RLIMIT_NOFILE, &saved);
  }));
}

// A task that holds a lock of the collection's order is not made to
// collect: it would wait for itself. The open fails as it would without a
// collector.
TEST(CollectorDescriptors, NoCollectionUnderALockOfTheCollectorsOrder) {
  ASSERT_TRUE(reader_test::in_task([] {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<stream*> lost = open_unreachable_readers(8);
    ASSERT_EQ(lost.size(), 8u);
    std::vector<int> filler = fill_descriptors();
    const std::uint64_t collections = gc_last_cycle.collections;
    i_lock_task(gc_task_lock);
    EXPECT_TRUE(gc_locks_held_by_caller());
    EXPECT_EQ(s_open_file("/dev/null", O_RDONLY, 0), nullptr);
    i_unlock_task(gc_task_lock, "test");
    EXPECT_FALSE(gc_locks_held_by_caller());
    EXPECT_EQ(gc_last_cycle.collections, collections);
    EXPECT_EQ(still_open(lost), static_cast<int>(lost.size()));
    gc_tick_notin_tick(nullptr, 0);
    EXPECT_EQ(still_open(lost), 0);
    release(filler);
    setrlimit(RLIMIT_NOFILE, &saved);
  }));
}

}  // namespace
