// Connections and listeners as streams (real clock): the error numbers of
// failed connects, accepting on what is not a listener, and a listener
// closed under a waiting accept loop.
#include "host/stream.h"
#include "host/tcp.h"
#include "runtime/syscall/u_errno.h"
#include "tests/host/streams/stream_test_env.h"
#include "tests/runtime/scheduler/spawn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/host/net/loopback.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

class TcpStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    stream_harness(true);
  }
  void run(std::function<void()> body) { run_stream_task(std::move(body), seconds(30), true); }
};

TEST_F(TcpStreams, FailedConnectsGiveTheirNumbersAndNoStream) {
  struct Case {
    const char* host;
    std::uint16_t port;
    int expected;
  };
  const Case cases[] = {
      {nullptr, closed_port(), U_ECONNREFUSED},
      {"localhost", closed_port(), U_ECONNREFUSED},
      {"keldar-nowhere.invalid", 80, U_ENOENT},
  };
  for (const Case& c : cases) {
    int plain = 0, guarded = 0;
    run([&] {
      EXPECT_EQ(new_connection(&plain, c.host, kLoopback, c.port, nullptr, nullptr), nullptr);
      EXPECT_EQ(bl_new_connection(&guarded, c.host, kLoopback, c.port, nullptr, nullptr), nullptr);
    });
    EXPECT_EQ(plain, c.expected) << (c.host ? c.host : "(address)");
    // The unresolvable name blacklists its look-ups: the guarded connect is
    // then refused before connecting and leaves the error as it was.
    EXPECT_EQ(guarded, c.expected == U_ENOENT ? 0 : c.expected) << (c.host ? c.host : "(address)");
  }
}

TEST_F(TcpStreams, AcceptOnAStreamThatIsNoListenerIsNullAtOnce) {
  run([] {
    stream* text = s_open_string_write(nullptr);
    EXPECT_EQ(accept_connection(text), nullptr);
    s_close(text);
    EXPECT_EQ(accept_connection(text), nullptr);  // closed since
  });
}

TEST_F(TcpStreams, ClosingTheListenerReleasesAWaitingAcceptLoop) {
  stream* server = nullptr;
  int port = 0;
  run([&] { server = init_server(&port, closed_port(), 100); });
  ASSERT_NE(server, nullptr);
  bool started = false, returned = false;
  accepted_connection* accepted = reinterpret_cast<accepted_connection*>(1);
  spawn("accept_loop", 3, [&] {
    started = true;
    accepted = accept_connection(server);
    returned = true;
  });
  RuntimeHarness& harness = stream_harness(true);
  ASSERT_TRUE(harness.run_until([&] { return started; }, seconds(5)));
  harness.run_for(seconds(0.1));
  EXPECT_FALSE(returned);
  run([&] { EXPECT_EQ(s_close(server), 0); });
  ASSERT_TRUE(harness.run_until([&] { return returned; }, seconds(5)));
  EXPECT_EQ(accepted, nullptr);
}

}  // namespace
}  // namespace keldar_test
