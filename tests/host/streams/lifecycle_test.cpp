// Closing: dead handles, zombies and their life time, the standard
// streams, and the close queue.
#include "host/stream.h"
#include "host/stream_kind.h"
#include "host/streams/stream_internal.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/task.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <vector>

using keldar_test::run_stream_task;
using keldar_test::seconds;

namespace {

// Every call after the first close is given the same dead handle: s_exist answers 0, and each
// other call answers -1, a second s_close included.
TEST(StreamLifecycle, ClosedHandleFailsEveryOperation) {
  run_stream_task([] {
    stream* s = s_open_string_write(&utf8_cm);
    EXPECT_EQ(s_exist(s), 1);
    EXPECT_EQ(s_close(s), 0);
    char buffer[4];
    EXPECT_EQ(s_exist(s), 0);
    EXPECT_EQ(s_read(s, buffer, 4), -1);
    EXPECT_EQ(s_write(s, "x", 1), -1);
    EXPECT_EQ(s_printf(s, "x"), -1);
    EXPECT_EQ(s_flush(s), -1);
    EXPECT_EQ(s_get_thput(s), -1);
    EXPECT_EQ(s_close(s), -1);
  });
}

// A file stream's closed record waits as a zombie; an in-memory one does
// not (below).
stream* open_zombie_kind() { return s_open_file("/dev/null", O_RDONLY, 0); }

TEST(StreamLifecycle, ClosedInMemoryStreamIsFreedAtOnce) {
  run_stream_task([] {
    // The count covers zombies left by any stream, so the test compares it with its starting value
    // instead of with zero.
    std::int32_t zombies_before = zonbie_count;
    std::vector<stream*> closed;
    for (int i = 0; i < 100; ++i) {
      // Even rounds open a stream for writing and odd rounds one for reading, so 50 of each kind
      // are closed.
      stream* s = i % 2 == 0 ? s_open_string_write(&utf8_cm) : s_open_string_read("abc", &utf8_cm, 3, 1);
      ASSERT_NE(s, nullptr);
      if (i % 2 == 0) {
        EXPECT_EQ(s_printf(s, "x"), 1);
      } else {
        char bytes[4];
        // Asking for 4 bytes from a 3-byte source gives a short count of 3, not an error.
        EXPECT_EQ(s_read(s, bytes, 4), 3);
      }
      EXPECT_EQ(s_close(s), 0);
      closed.push_back(s);
    }
    EXPECT_EQ(zonbie_count, zombies_before);
    // The freed records' slots are taken again under new handles.
    std::vector<stream*> opened;
    // These streams stay open while the old handles are tried, so a handle that named only a slot
    // would now reach a live stream and the checks below would fail.
    for (int i = 0; i < 100; ++i) opened.push_back(s_open_string_write(&utf8_cm));
    for (stream* old : closed) {
      EXPECT_EQ(s_exist(old), 0);
      EXPECT_EQ(s_write(old, "x", 1), -1);
      EXPECT_EQ(s_close(old), -1);
    }
    for (stream* s : opened) {
      for (stream* old : closed) EXPECT_NE(s, old);
      EXPECT_EQ(s_close(s), 0);
    }
  });
}

TEST(StreamLifecycle, HandleOutlivesItsFreedRecordAndNeverNamesANewStream) {
  run_stream_task([] {
    stream* old = open_zombie_kind();
    ASSERT_NE(old, nullptr);
    s_close(old);
    // Taken after the close, so the count already includes the new zombie. Taken earlier, it could
    // not show the drop that is expected below.
    std::int32_t zombies_before = zonbie_count;
    // The zombie tick runs every 11 s.
    sleep_sec(static_cast<int>(zonbie_life_time) + 12);
    EXPECT_LT(zonbie_count, zombies_before);
    // Reopen until the freed slot is taken again.
    std::vector<stream*> opened;
    for (int i = 0; i < 200; ++i) opened.push_back(s_open_string_write(&utf8_cm));
    EXPECT_EQ(s_exist(old), 0);
    EXPECT_EQ(s_write(old, "x", 1), -1);
    EXPECT_EQ(s_close(old), -1);
    for (stream* s : opened) {
      EXPECT_NE(s, old);
      EXPECT_EQ(s_exist(s), 1);
      s_close(s);
    }
  });
}

TEST(StreamLifecycle, ZombieLifeGrowsWithLateCloses) {
  run_stream_task([] {
    // The expected values below are worked out from a life of 300 s, so the test stops here if it
    // starts from another one.
    ASSERT_EQ(zonbie_life_time, 300u);
    // A second close 100 s later: twice that is not longer than 300 s.
    stream* a = open_zombie_kind();
    ASSERT_NE(a, nullptr);
    s_close(a);
    sleep_sec(100);
    EXPECT_EQ(s_close(a), -1);
    // The life changes only at a tick, and 12 s is long enough to contain one. Here 2 * 100 = 200
    // is below 300, so the tick leaves the life alone.
    sleep_sec(12);
    EXPECT_EQ(zonbie_life_time, 300u);
    // A second close 200 s later makes the next tick keep zombies 400 s.
    stream* b = open_zombie_kind();
    ASSERT_NE(b, nullptr);
    s_close(b);
    sleep_sec(200);
    EXPECT_EQ(s_close(b), -1);
    sleep_sec(12);
    // The late close came 200 s after the first one, and 2 * 200 = 400 exceeds the current 300.
    EXPECT_EQ(zonbie_life_time, 400u);
  });
}

TEST(StreamLifecycle, StandardStreamsAreNeverClosed) {
  run_stream_task([] {
    stream* standard_out = s_stdout;
    EXPECT_EQ(s_close(standard_out), -1);
    EXPECT_EQ(s_exist(standard_out), 1);
    // Printing after the refused close shows that the stream still works, not merely that its
    // handle is still known.
    EXPECT_GT(s_printf(standard_out, "still here\n"), 0);
    EXPECT_EQ(s_close(s_stdin), -1);
    EXPECT_EQ(s_get_mode(s_stdin), 0);
    EXPECT_EQ(s_get_mode(s_stderr), 2);
  });
}

TEST(StreamCloseQueue, QueuedStreamsAreClosedAndTheTasksEnd) {
  run_stream_task([] {
    std::vector<stream*> streams;
    for (int i = 0; i < 10; ++i) streams.push_back(s_open_string_write(&utf8_cm));
    for (stream* s : streams) s_close_queue(s);
    s_close_queue(nullptr);
    // The closing is done by other tasks, so this one has to sleep before the handles can be seen
    // dead.
    sleep_sec(1);
    for (stream* s : streams) EXPECT_EQ(s_exist(s), 0);
    // One second after the work is done at least one closing task still waits for more, and ten
    // streams have not led to more than two of them. By the ninth second they have ended by
    // themselves.
    EXPECT_GE(close_queue_waiting_tasks(), 1);
    EXPECT_LE(close_queue_waiting_tasks(), 2);
    sleep_sec(8);
    EXPECT_EQ(close_queue_waiting_tasks(), 0);
  });
}

TEST(StreamThroughput, MeasuredFromBytesRead) {
  run_stream_task([] {
    std::vector<char> bytes(100000, 'x');
    stream* s = s_open_string_read(bytes.data(), &utf8_cm, 100000, 0);
    // -2 means that nothing has been measured yet, as distinct from the -1 that a closed handle
    // gives.
    EXPECT_EQ(s_get_thput(s), -2);
    char buffer[50000];
    EXPECT_EQ(s_read(s, buffer, 50000), 50000);
    // The first measurement comes at the 10-second interval.
    sleep_sec(13);
    std::int32_t first = s_get_thput(s);
    // 50000 bytes over the shortest interval of 10 s give 5000 per second, the upper bound. Over
    // the full 13 s they give about 3846, so 3000 leaves slack for a late measurement.
    EXPECT_GT(first, 3000);
    EXPECT_LE(first, 5000);
    s_close(s);
  });
}

}  // namespace
