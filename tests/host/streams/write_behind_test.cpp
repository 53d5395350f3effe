// Write-behind buffering and the close that drains it, on a buffered kind
// whose peer the test controls.
#include "host/stream.h"
#include "host/stream_kind.h"
#include "host/streams/stream_internal.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/syscall/u_errno.h"
#include "runtime/scheduler/task.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

using keldar_test::run_stream_task;

namespace {

// The far side of a test stream.
struct test_peer {
  std::string received;
  bool stalled = false;        // writes wait until released
  bool failing = false;        // writes fail with a broken pipe
  int seconds_per_write = 0;   // each write takes this long
  // The default of 2^30 bytes is no limit for these tests. A small value forces partial writes,
  // which the stream layer has to continue.
  std::int32_t most_per_write = 1 << 30;
  int writes = 0;
  // Set when the close gives up. It ends the stall loop in peer_write and makes that write fail.
  bool aborted = false;
};

// The record borrows its peer and never frees it, so the test must keep the peer alive until the
// stream is closed.
struct peer_record : stream_record {
  test_peer* peer;
};

// The downcast holds because open_peer_stream, which installs peer_table, allocates a peer_record.
test_peer* peer_of(stream_record* s) { return static_cast<peer_record*>(s)->peer; }

// The flags for failure are tested after the stall and the delay, so a peer that breaks while a
// write is under way fails that same write. Nothing is appended in that case.
std::int32_t peer_write(stream_record* s, const void* bytes, std::int32_t length) {
  test_peer* peer = peer_of(s);
  while (peer->stalled && !peer->aborted) i_sleep_task(peer, nullptr);
  if (peer->seconds_per_write > 0) sleep_sec(peer->seconds_per_write);
  if (peer->aborted || peer->failing) {
    errno = U_EPIPE;
    return -1;
  }
  // With most_per_write at 2, a block of "abcdef" is taken as "ab", "cd", "ef" in three calls.
  std::int32_t n = length < peer->most_per_write ? length : peer->most_per_write;
  peer->received.append(static_cast<const char*>(bytes), static_cast<std::size_t>(n));
  ++peer->writes;
  return n;
}

std::int32_t peer_read(stream_record*, void*, std::int32_t) { return 0; }
int peer_flush(stream_record*) { return 0; }

// The flag must be set before the wake-up: the sleeping writer tests it again and would otherwise
// go back to sleep.
void abort_peer(stream_record* s, LThread*) {
  peer_of(s)->aborted = true;
  wakeup_task(peer_of(s));
}

// Queued bytes are drained here before the stream goes away. abort_peer is the way out when the
// peer stops taking them.
int peer_close(stream_record* s) {
  _s_close_sync(s, &abort_peer);
  return 0;
}

s_table peer_table = {'T', kStreamWriteBehind, nullptr, s_error_stream, peer_close, peer_write, peer_read,
                      peer_flush, s_error_send, s_error_receive, nullptr};

// The record is built in d_alloc memory, with its fields zeroed by the braces. Kind and peer are
// filled in before xx_s_open gets the record.
stream* open_peer_stream(test_peer* peer) {
  auto* s = new (d_alloc(sizeof(peer_record))) peer_record{};
  s->kind = &peer_table;
  s->peer = peer;
  return xx_s_open(s, 2, __FILE__, __LINE__);
}

void release(test_peer* peer) {
  peer->stalled = false;
  wakeup_task(peer);
}

// The letters repeat every 23 bytes from `first`, so pieces with different first letters differ
// and a swapped or lost piece shows up. Starting at 'c' the run ends at 'y', still a lower-case
// letter.
std::string pattern(std::size_t n, char first) {
  std::string text(n, ' ');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(first + i % 23);
  return text;
}

// The stalled peer takes nothing while 1,024,000 bytes and one formatted line are queued. An
// unchanged clock shows that no writer slept.
TEST(WriteBehind, WritersNeverWaitAndBytesArriveInOrder) {
  run_stream_task([] {
    test_peer peer;
    peer.stalled = true;
    stream* s = open_peer_stream(&peer);
    std::string expected;
    std::uint32_t start = platform::mono_seconds();
    for (int i = 0; i < 1000; ++i) {
      std::string piece = pattern(1024, static_cast<char>('a' + i % 3));
      ASSERT_EQ(s_write(s, piece.data(), 1024), 1024);
      expected += piece;
    }
    s_printf(s, "end %d\n", 7);
    expected += "end 7\n";
    EXPECT_EQ(platform::mono_seconds(), start);
    release(&peer);
    EXPECT_EQ(s_wait_write_behind(s, 0), 0);
    EXPECT_EQ(peer.received, expected);
    EXPECT_EQ(s_close(s), 0);
  });
}

// Three passes of 20 s need about 60 s, twice the 30 s that close allows without progress. It
// still succeeds because the wait counts from the last delivery, not from the call.
TEST(WriteBehind, CloseWaitsWhileTheWriterMakesProgress) {
  run_stream_task([] {
    test_peer peer;
    peer.seconds_per_write = 20;
    stream* s = open_peer_stream(&peer);
    std::string expected;
    for (int i = 0; i < 3; ++i) {
      // Each piece is taken in a pass of its own, 20 s apart.
      std::string piece = pattern(100, static_cast<char>('a' + i));
      s_write(s, piece.data(), 100);
      expected += piece;
      sleep_sec(1);
    }
    EXPECT_EQ(s_close(s), 0);
    EXPECT_EQ(peer.received, expected);
    EXPECT_FALSE(peer.aborted);
  });
}

TEST(WriteBehind, CloseGivesUpThirtySecondsAfterTheLastProgress) {
  run_stream_task([] {
    test_peer peer;
    peer.stalled = true;
    stream* s = open_peer_stream(&peer);
    s_write(s, "stuck", 5);
    std::uint32_t start = platform::mono_seconds();
    // Close reports success although "stuck" is lost. The loss shows in the aborted flag and the
    // empty received text.
    EXPECT_EQ(s_close(s), 0);
    std::uint32_t waited = platform::mono_seconds() - start;
    EXPECT_GE(waited, 30u);
    EXPECT_LE(waited, 33u);
    EXPECT_TRUE(peer.aborted);
    EXPECT_EQ(s_exist(s), 0);
    EXPECT_TRUE(peer.received.empty());
  });
}

// Reaching the mark is a temporary refusal: the write fails with U_EWOULDBLOCK, nothing of it is
// queued, and the stream works again once drained. The final size, two halves and one byte, proves
// that the refused "x" was dropped.
TEST(WriteBehind, HighWaterMarkRefusesWithWouldBlock) {
  run_stream_task([] {
    test_peer peer;
    peer.stalled = true;
    stream* s = open_peer_stream(&peer);
    std::string half(kWriteBehindHighWater / 2, 'h');
    EXPECT_EQ(s_write(s, half.data(), static_cast<std::int32_t>(half.size())), static_cast<std::int32_t>(half.size()));
    EXPECT_EQ(s_write(s, half.data(), static_cast<std::int32_t>(half.size())), static_cast<std::int32_t>(half.size()));
    errno = 0;
    EXPECT_EQ(s_write(s, "x", 1), -1);
    EXPECT_EQ(errno, U_EWOULDBLOCK);
    release(&peer);
    EXPECT_EQ(s_wait_write_behind(s, 0), 0);
    EXPECT_EQ(s_write(s, "x", 1), 1);
    EXPECT_EQ(s_wait_write_behind(s, 0), 0);
    EXPECT_EQ(peer.received.size(), half.size() * 2 + 1);
    s_close(s);
  });
}

// Two bytes are left below the mark and "four" needs four. e_printf still returns the formatted
// length, so the failure shows in `error` alone. Unlike a refused s_write this breaks the stream:
// even one byte that would fit is refused afterwards.
TEST(WriteBehind, FormattedOutputPastTheMarkBreaksTheStream) {
  run_stream_task([] {
    test_peer peer;
    peer.stalled = true;
    stream* s = open_peer_stream(&peer);
    std::string most(kWriteBehindHighWater - 2, 'm');
    EXPECT_EQ(s_write(s, most.data(), static_cast<std::int32_t>(most.size())), static_cast<std::int32_t>(most.size()));
    int error = 0;
    EXPECT_EQ(e_printf(s, &error, "%s", "four"), 4);
    EXPECT_EQ(error, U_EWOULDBLOCK);
    EXPECT_EQ(s_write(s, "x", 1), -1);
    release(&peer);
    s_close(s);
    EXPECT_EQ(peer.received.find("four"), std::string::npos);
  });
}

TEST(WriteBehind, FailedWriteMarksTheStream) {
  run_stream_task([] {
    test_peer peer;
    peer.failing = true;
    stream* s = open_peer_stream(&peer);
    // The write returns 3 because it has merely queued the bytes. The peer's error comes out in
    // the wait, and later writes repeat its errno.
    EXPECT_EQ(s_write(s, "abc", 3), 3);
    EXPECT_EQ(s_wait_write_behind(s, 0), -1);
    errno = 0;
    EXPECT_EQ(s_write(s, "def", 3), -1);
    EXPECT_EQ(errno, U_EPIPE);
    EXPECT_EQ(s_close(s), 0);
  });
}

// The peer takes "ab" at 2 s and starts on the next two bytes. It breaks at 3 s, so that write
// fails at 4 s and the rest of the block is not delivered.
TEST(WriteBehind, FailureAfterPartOfABlockStillMarksTheStream) {
  run_stream_task([] {
    test_peer peer;
    peer.most_per_write = 2;
    peer.seconds_per_write = 2;
    stream* s = open_peer_stream(&peer);
    s_write(s, "abcdef", 6);
    // The first piece is through after 2 s; the peer breaks before the
    // second is.
    sleep_sec(3);
    peer.failing = true;
    EXPECT_EQ(s_wait_write_behind(s, 0), -1);
    EXPECT_EQ(peer.received, "ab");
    EXPECT_EQ(s_write(s, "g", 1), -1);
    s_close(s);
  });
}

TEST(WriteBehind, OneStalledPeerDoesNotHoldUpAnother) {
  run_stream_task([] {
    test_peer slow;
    slow.stalled = true;
    test_peer fast;
    stream* a = open_peer_stream(&slow);
    stream* b = open_peer_stream(&fast);
    s_write(a, "slow", 4);
    // The pause lets the first write-behind task get stuck on `a` before `b` has anything to send.
    sleep_sec(1);
    s_write(b, "fast", 4);
    // A second write-behind task is started by the 2-second tick.
    sleep_sec(5);
    EXPECT_EQ(fast.received, "fast");
    EXPECT_TRUE(slow.received.empty());
    EXPECT_GE(write_behind_tasks(), 2);
    release(&slow);
    EXPECT_EQ(s_wait_write_behind(a, 0), 0);
    EXPECT_EQ(slow.received, "slow");
    s_close(a);
    s_close(b);
  });
}

}  // namespace
