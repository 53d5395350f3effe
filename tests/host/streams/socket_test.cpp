// Socket streams over real loopback connections (real clock): whole data
// both ways, the peer's release, a close that releases a blocked reader,
// peers that close mid-write or stop reading, and the accept kind.
#include "host/stream.h"
#include "host/stream_socket.h"
#include "host/streams/stream_internal.h"
#include "host/tcp.h"
#include "platform/clock.h"
#include "runtime/syscall/u_errno.h"
#include "runtime/scheduler/task.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// posix_spawnp takes the child's environment explicitly, so nc is handed this process's own.
extern char** environ;

using keldar_test::run_stream_task;
using keldar_test::seconds;

namespace {

constexpr std::uint32_t kLoopback = 0x7f000001;

// The last argument asks for the real clock: the peers here are OS threads, a child process and
// the system's sockets, which keep real time.
void run_real(std::function<void()> body) { run_stream_task(std::move(body), seconds(120), true); }

// A plain listening socket on the loopback interface, served by the test's
// own OS thread.
class raw_listener {
 public:
  // The port in the zeroed address is 0, so bind picks a free one. It can be read back with
  // getsockname only after the bind.
  raw_listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~raw_listener() { close(fd_); }
  std::uint16_t port() const { return port_; }
  // Blocks the calling OS thread until a client connects, so the tests call it from a peer thread
  // and not from a task. The caller closes the returned descriptor.
  int accept_one() { return accept(fd_, nullptr, nullptr); }

 private:
  int fd_;
  std::uint16_t port_;
};

// An ASSERT cannot be used in a function that returns a value, so a failed connection still
// returns null and each caller has to check for it.
stream* connect_to(std::uint16_t port) {
  int error = -1;
  stream* s = new_connection(&error, nullptr, kLoopback, port, nullptr, nullptr);
  EXPECT_NE(s, nullptr) << "connect failed with " << error;
  return s;
}

std::vector<unsigned char> pattern(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23 because the low bits of such a generator repeat quickly: the lowest byte
    // has a period of 256, these bits one of 16 MiB. The seed is fixed, so equal lengths give
    // equal bytes.
    b = static_cast<unsigned char>(x >> 16);
  }
  return bytes;
}

// Reads a socket stream until the peer's release; the bytes read.
std::vector<unsigned char> read_to_release(stream* s) {
  std::vector<unsigned char> got;
  std::vector<unsigned char> buffer(256 * 1024);
  for (;;) {
    std::int32_t n = s_read(s, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    // The loop ends at the failing read, and a caller looks at the errno it left, so nothing that
    // may change errno belongs after this point.
    if (n <= 0) break;
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
  }
  return got;
}

TEST(SocketStream, BytesWrittenArriveWholeAndInOrder) {
  run_real([] {
    raw_listener listener;
    std::vector<unsigned char> sent = pattern(40 * 1024 * 1024);
    std::vector<unsigned char> received;
    // The thread appends to received without a lock. The test therefore looks at it only after the
    // join.
    std::thread peer([&] {
      int fd = listener.accept_one();
      std::vector<unsigned char> buffer(1 << 20);
      ssize_t n;
      while ((n = read(fd, buffer.data(), buffer.size())) > 0) received.insert(received.end(), buffer.begin(), buffer.begin() + n);
      close(fd);
    });
    stream* s = connect_to(listener.port());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s_get_socket_state(s), kSocketConnected);
    EXPECT_EQ(s_get_socketip(s), kLoopback);
    constexpr std::int32_t kChunk = 1 << 20;
    for (std::size_t at = 0; at < sent.size(); at += kChunk) {
      // Waits for room for the next chunk. Without this, a writer faster than the peer could reach
      // the high-water mark and have its write refused. The 40 MiB are an exact multiple of the
      // chunk, so the last one does not run past the end.
      ASSERT_EQ(s_wait_write_behind(s, kChunk), 0);
      ASSERT_EQ(s_write(s, sent.data() + at, kChunk), kChunk);
    }
    // The close comes before the join because the peer reads until the connection ends. Joining
    // first would wait forever.
    EXPECT_EQ(s_close(s), 0);
    peer.join();
    EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size() << " bytes";
  });
}

TEST(SocketStream, PeersReleaseEndsReadingWithBrokenPipe) {
  run_real([] {
    raw_listener listener;
    std::vector<unsigned char> sent = pattern(8 * 1024 * 1024);
    std::thread peer([&] {
      int fd = listener.accept_one();
      std::size_t at = 0;
      while (at < sent.size()) {
        // A write may accept less than it is offered, so the loop moves on by the count it
        // returns.
        ssize_t n = write(fd, sent.data() + at, sent.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(fd);
    });
    stream* s = connect_to(listener.port());
    ASSERT_NE(s, nullptr);
    std::vector<unsigned char> got = read_to_release(s);
    EXPECT_EQ(errno, U_EPIPE);
    EXPECT_TRUE(got == sent);
    // The release is remembered in the state, so the next read fails again. That failing read also
    // overwrites the 'x' in the buffer with 0.
    EXPECT_EQ(s_get_socket_state(s), kSocketPeerClosed);
    char byte = 'x';
    EXPECT_EQ(s_read(s, &byte, 1), -1);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(s_close(s), 0);
    peer.join();
  });
}

// A task blocked reading a silent peer, released by another task's close.
struct blocked_read {
  stream* s;
  std::int32_t result = 99;
  int error = 0;
  bool done = false;
  platform::Nanos ended = 0;
};

void read_until_released(void* argument) {
  auto* r = static_cast<blocked_read*>(argument);
  char buffer[64];
  r->result = s_read(r->s, buffer, sizeof buffer);
  // Copied at once, before a later call can change errno.
  r->error = errno;
  r->ended = platform::now_nanos();
  // Set last, so that a waiter who sees it finds the result, the error and the time filled in.
  r->done = true;
}

// Closes the stream while a reader waits on it; the time from the close to
// the reader's return.
platform::Nanos close_under_reader(stream* s) {
  blocked_read r;
  r.s = s;
  create_task(&read_until_released, &r, 3, "blocked_reader");
  // Gives the reader time to enter its read. If done were already set after this second, the read
  // would not have blocked and the test would prove nothing.
  sleep_sec(1);
  EXPECT_FALSE(r.done);
  platform::Nanos closed_at = platform::now_nanos();
  EXPECT_EQ(s_close(s), 0);
  for (int i = 0; i < 5 && !r.done; ++i) sleep_sec(1);
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.error, U_EPIPE);
  // The reader takes the end time itself, so the one-second polling above does not count towards
  // the result.
  return r.ended - closed_at;
}

TEST(SocketStream, CloseReleasesATaskBlockedReading) {
  run_real([] {
    raw_listener listener;
    std::atomic<bool> finished{false};
    // The peer neither sends nor closes until finished is set, so only the stream's own close can
    // release the reader.
    std::thread peer([&] {
      int fd = listener.accept_one();
      while (!finished) usleep(10000);
      close(fd);
    });
    stream* s = connect_to(listener.port());
    ASSERT_NE(s, nullptr);
    EXPECT_LT(close_under_reader(s), seconds(1));
    finished = true;
    peer.join();
  });
}

TEST(SocketStream, CloseReleasesAReaderOfAnIdleNetcatPeer) {
  if (access("/usr/bin/nc", X_OK) != 0 && access("/bin/nc", X_OK) != 0) {
    GTEST_SKIP() << "nc (package netcat-openbsd) is not installed";
  }
  run_real([] {
    // A free port: bind one, let it go, give it to nc.
    std::uint16_t port;
    {
      // The inner scope closes the probe's socket before nc starts, since nc could not bind the
      // port while the probe holds it.
      raw_listener probe;
      port = probe.port();
    }
    std::string port_text = std::to_string(port);
    const char* argv[] = {"nc", "-l", "127.0.0.1", port_text.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "nc", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    stream* s = nullptr;
    // nc needs a moment before it listens, so refused connections are tried again for about 5 s,
    // 50 times 0.1 s. connect_to would report each refusal as a test failure.
    for (int attempt = 0; attempt < 50 && s == nullptr; ++attempt) {
      int error = 0;
      s = new_connection(&error, nullptr, kLoopback, port, nullptr, nullptr);
      if (s == nullptr) usleep(100000);
    }
    ASSERT_NE(s, nullptr) << "nc did not listen on port " << port;
    EXPECT_LT(close_under_reader(s), seconds(1));
    // nc may have ended by itself when the connection closed. Its process id stays reserved until
    // waitpid collects it, so the signal cannot hit another process.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  });
}

TEST(SocketStream, PeerClosingMidWriteGivesBrokenPipe) {
  run_real([] {
    raw_listener listener;
    std::thread peer([&] {
      int fd = listener.accept_one();
      char buffer[4096];
      // Reads a little, then resets the connection.
      ssize_t ignored = read(fd, buffer, sizeof buffer);
      (void)ignored;
      // Lingering switched on with a time of 0 makes close reset the connection instead of ending
      // it in the normal way.
      linger hard{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      close(fd);
    });
    stream* s = connect_to(listener.port());
    ASSERT_NE(s, nullptr);
    std::vector<unsigned char> chunk = pattern(1 << 20);
    std::int32_t result = 0;
    int error = 0;
    platform::Nanos start = platform::now_nanos();
    // Output is sent behind the writer's back, so writes can still succeed after the peer has
    // gone. The loop goes on until the failure shows, for at most 20 s.
    while (platform::now_nanos() - start < seconds(20)) {
      if (s_wait_write_behind(s, 1 << 20) < 0) {
        // A failed wait is followed by one more write, so that the result and errno checked below
        // come from s_write on either path.
        result = s_write(s, chunk.data(), 1 << 20);
        error = errno;
        break;
      }
      result = s_write(s, chunk.data(), 1 << 20);
      error = errno;
      if (result < 0) break;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, U_EPIPE);
    EXPECT_EQ(s_close(s), 0);
    peer.join();
  });
}

TEST(SocketStream, PeerThatStopsReadingMeetsTheHighWaterMark) {
  run_real([] {
    raw_listener listener;
    std::atomic<bool> release{false};
    std::thread peer([&] {
      int fd = listener.accept_one();
      while (!release) usleep(10000);
      close(fd);
    });
    stream* s = connect_to(listener.port());
    ASSERT_NE(s, nullptr);
    std::vector<unsigned char> chunk = pattern(1 << 20);
    std::int32_t result = 0;
    std::int64_t accepted = 0;
    // Unlike the transfer tests, this loop does not wait for room, so the output piles up until a
    // write is refused. The peer reads nothing in the meantime.
    for (int i = 0; i < 200; ++i) {
      result = s_write(s, chunk.data(), 1 << 20);
      if (result < 0) break;
      accepted += result;
      sleep_sec(0);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, U_EWOULDBLOCK);
    // The stream holds at most the mark; the rest sits in the system's
    // socket buffers.
    EXPECT_GE(accepted, kWriteBehindHighWater - (1 << 20));
    // A refused chunk can leave the stream up to 1 MiB short of the mark, hence the lower bound.
    // The upper one grants the system's buffers as much again as the mark.
    EXPECT_LE(accepted, std::int64_t{kWriteBehindHighWater} * 2);
    // The stream is still usable once the peer goes: its going ends the
    // write-behind, and the close returns at once.
    release = true;
    // After the join the peer's descriptor is surely closed, so the time measured next is that of
    // the stream's close alone.
    peer.join();
    platform::Nanos start = platform::now_nanos();
    EXPECT_EQ(s_close(s), 0);
    EXPECT_LT(platform::now_nanos() - start, seconds(5));
  });
}

TEST(SocketStream, CloseGivesUpOnAPeerThatStopsReadingAndAbortsTheWriter) {
  run_real([] {
    raw_listener listener;
    std::atomic<bool> release{false};
    std::thread peer([&] {
      int fd = listener.accept_one();
      while (!release) usleep(10000);
      close(fd);
    });
    stream* s = connect_to(listener.port());
    ASSERT_NE(s, nullptr);
    std::vector<unsigned char> chunk = pattern(1 << 20);
    // More than the system's buffers take, so that a write-behind task is
    // left blocked on the peer.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(s_write(s, chunk.data(), 1 << 20), 1 << 20);
    sleep_sec(1);
    // The patience is a global that other streams use too, so it is put back right after the
    // close, before any check.
    int patience = stream_drain_patience_seconds;
    stream_drain_patience_seconds = 2;
    platform::Nanos start = platform::now_nanos();
    EXPECT_EQ(s_close(s), 0);
    platform::Nanos waited = platform::now_nanos() - start;
    stream_drain_patience_seconds = patience;
    // The lower bound shows that the close did wait for the output, with half a second of
    // tolerance on the 2 s. The upper bound shows that it gave up, as the peer is released only
    // later.
    EXPECT_GE(waited, seconds(1.5));
    EXPECT_LT(waited, seconds(5));
    EXPECT_EQ(s_exist(s), 0);
    release = true;
    peer.join();
  });
}

// A closed connection's record is freed at its close, not kept for
// minutes: a server that answers thousands of connections keeps no memory
// for them. The old handles stay dead.
TEST(SocketStream, ClosedConnectionIsFreedAtOnce) {
  run_real([] {
    raw_listener listener;
    constexpr int kConnections = 40;
    std::thread peer([&] {
      for (int i = 0; i < kConnections; ++i) {
        int fd = listener.accept_one();
        char byte = 0;
        // Reads until the client closes, so the peer serves the connections strictly one after
        // another. A client can connect before its turn because the listening socket queues it.
        while (read(fd, &byte, 1) > 0) {
        }
        close(fd);
      }
    });
    std::int32_t zombies_before = zonbie_count;
    std::vector<stream*> closed;
    for (int i = 0; i < kConnections; ++i) {
      stream* s = connect_to(listener.port());
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s_write(s, "ab", 2), 2);
      EXPECT_EQ(s_close(s), 0);
      closed.push_back(s);
    }
    EXPECT_EQ(zonbie_count, zombies_before);
    for (stream* old : closed) {
      EXPECT_EQ(s_exist(old), 0);
      EXPECT_EQ(s_write(old, "x", 1), -1);
      EXPECT_EQ(s_close(old), -1);
    }
    peer.join();
  });
}

// The result starts at 99, which differs from both 0 and -1, so a close that has not returned
// counts as neither success nor failure.
struct closer {
  stream* s;
  int result = 99;
  bool done = false;
};

void close_it(void* argument) {
  auto* c = static_cast<closer*>(argument);
  c->result = s_close(c->s);
  c->done = true;
}

// Two tasks close one connection while its output still drains: one close
// does it, the other fails, and neither touches the record the first one
// freed (the sanitizer build sees that).
TEST(SocketStream, TwoClosersOfADrainingConnection) {
  run_real([] {
    raw_listener listener;
    // While this is set the peer reads nothing, so part of the 8 MiB is still unsent when the two
    // closers start.
    std::atomic<bool> slow{true};
    std::thread peer([&] {
      int fd = listener.accept_one();
      std::vector<unsigned char> buffer(1 << 16);
      while (slow) usleep(10000);
      while (read(fd, buffer.data(), buffer.size()) > 0) {
      }
      close(fd);
    });
    stream* s = connect_to(listener.port());
    ASSERT_NE(s, nullptr);
    std::vector<unsigned char> chunk = pattern(1 << 20);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(s_write(s, chunk.data(), 1 << 20), 1 << 20);
    closer first{s}, second{s};
    create_task(&close_it, &first, 3, "first_closer");
    create_task(&close_it, &second, 3, "second_closer");
    // Both closers get a second to enter s_close before the peer begins to read and lets the
    // output drain.
    sleep_sec(1);
    slow = false;
    for (int i = 0; i < 20 && !(first.done && second.done); ++i) sleep_sec(1);
    EXPECT_TRUE(first.done && second.done);
    // The comparisons count as 0 or 1, so a sum of 1 means that exactly one close succeeded. Two
    // successes and two failures are both wrong.
    EXPECT_EQ((first.result == 0) + (second.result == 0), 1) << first.result << " " << second.result;
    EXPECT_EQ(s_exist(s), 0);
    peer.join();
  });
}

TEST(AcceptStream, ListenerStreamAcceptsAndClosesItsListener) {
  run_real([] {
    int port = 0;
    // The process id spreads the starting port over 20000 to 39999, so test processes running side
    // by side seldom begin at the same one. The port to connect to is read back from the variable.
    stream* server = init_server(&port, 20000 + getpid() % 20000, 100);
    ASSERT_NE(server, nullptr);
    EXPECT_NE(s_get_accept_listener(server), nullptr);
    char byte;
    EXPECT_EQ(s_read(server, &byte, 1), -1);
    EXPECT_EQ(s_write(server, "x", 1), -1);
    stream* client = connect_to(static_cast<std::uint16_t>(port));
    ASSERT_NE(client, nullptr);
    // The client has connected first, so a connection is already on its way and one task can play
    // both sides.
    accepted_connection* accepted = accept_connection(server);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->peer_ip, kLoopback);
    EXPECT_EQ(s_write(client, "hi", 2), 2);
    char buffer[4];
    EXPECT_EQ(s_read(accepted->s, buffer, 4), 2);
    close_key(accepted);
    s_close(client);
    EXPECT_EQ(s_close(server), 0);
    // Null comes back for a closed accept stream and, below, for a live stream of another kind.
    EXPECT_EQ(s_get_accept_listener(server), nullptr);
    stream* file = s_open_string_write(nullptr);
    EXPECT_EQ(s_get_accept_listener(file), nullptr);
    s_close(file);
  });
}

}  // namespace
