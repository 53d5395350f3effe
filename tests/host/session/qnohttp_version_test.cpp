// The version 2 client's probe: once per server however many open at
// once, tried again after a failure, and version 1 for a server whose
// probe reply is not a probe reply.
#include "host/qnohttp/client.h"
#include "host/qnohttp/client_v2.h"
#include "host/qnohttp/header.h"
#include "host/session/session_state.h"
#include "host/stream.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/syscall/u_errno.h"
#include "tests/host/interp/interp_support.h"
#include "tests/host/session/fake_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

bool in_task(const std::function<void()>& body, double limit = 60) {
  interp_test::start(true);
  return interp_test::in_task(body, limit);
}

struct Open {
  std::uint16_t port;
  stream* s = nullptr;
  int error = 0;
  bool done = false;
};

void open_task(void* argument) {
  auto* o = static_cast<Open*>(argument);
  o->s = s_connect_QNoHTTP_2(&o->error, "127.1", 0, o->port, nullptr, 0, 0, 0);
  o->done = true;
  wakeup_task(o);
}

TEST(QoHVersion, ConcurrentOpensProbeOnce) {
  ASSERT_TRUE(in_task([] {
    int listener = 0;
    int port = fake_server::open(&listener);
    ASSERT_GT(port, 0);
    int probes = QNoHTTP_probe_count();
    Open a{static_cast<std::uint16_t>(port)}, b{static_cast<std::uint16_t>(port)};
    create_task(&open_task, &a, 3, "open a");
    create_task(&open_task, &b, 3, "open b");
    for (Open* o : {&a, &b})
      while (!o->done) i_sleep_task(o, nullptr);
    // The listener holds one unserved connection at a time and resets
    // the next at once, so under load the second open's connection may
    // meet the first's (or its upload) still waiting: that open fails,
    // refused at the connect or reset before any reply, and does not
    // probe again.
    EXPECT_TRUE(a.s != nullptr || b.s != nullptr);
    for (Open* o : {&a, &b}) {
      if (o->s == nullptr) {
        EXPECT_TRUE(o->error == U_ECONNREFUSED || o->error == kQoHNoReply) << o->error;
      }
    }
    EXPECT_EQ(QNoHTTP_probe_count(), probes + 1);
    EXPECT_EQ(QNoHTTP_server_version("127.1", static_cast<std::uint16_t>(port)), 2);
    for (Open* o : {&a, &b})
      if (o->s != nullptr) s_close(o->s);
    close_interpreter(static_cast<std::uint32_t>(listener));
  }));
}

TEST(QoHVersion, FailedProbeIsTriedAgainNextTime) {
  ASSERT_TRUE(in_task([] {
    int probes = QNoHTTP_probe_count();
    int error = 0;
    EXPECT_EQ(s_connect_QNoHTTP_2(&error, "127.1", 0, 1, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(QNoHTTP_server_version("127.1", 1), -1);
    EXPECT_EQ(s_connect_QNoHTTP_2(&error, "127.1", 0, 1, nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(QNoHTTP_probe_count(), probes + 2);
  }));
}

// A server that answers every request with a type-2 message and closes.
TEST(QoHVersion, AProbeReplyOfAnotherTypeMeansVersion1) {
  ASSERT_TRUE(in_task([] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    auto port = static_cast<std::uint16_t>(ntohs(a.sin_port));
    std::atomic<int> served{0};
    std::thread server([&] {
      int c = accept(fd, nullptr, nullptr);
      char buffer[4096];
      recv(c, buffer, sizeof buffer, 0);
      std::uint8_t wire[kQoHHeaderSize];
      QoH_encode(QNoHTTP_HEADER{kQoHData, 0, 0, {0, 0}}, wire);
      std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n";
      reply.append(reinterpret_cast<const char*>(wire), sizeof wire);
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
      // Nobody listens any more: the version 1 open that follows fails at once.
      close(fd);
      served = 1;
    });
    int error = 0;
    int probes = QNoHTTP_probe_count();
    stream* s = s_connect_QNoHTTP_2(&error, "127.1", 0, port, nullptr, 0, 0, 0);
    // Version 1 then opens, and fails.
    EXPECT_EQ(s, nullptr);
    server.join();
    EXPECT_EQ(QNoHTTP_probe_count(), probes + 1);
    EXPECT_EQ(QNoHTTP_server_version("127.1", port), 1);
  }));
}

}  // namespace
