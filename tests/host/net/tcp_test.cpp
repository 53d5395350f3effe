// TCP endpoints, connections and listeners over loopback, on the real
// clock: refused connects, names that do not resolve, accepting, sending
// and receiving, the peer's release, aborting a blocked receive, and the
// listen queue.
#include "host/tcp.h"

#include "platform/clock.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/net/blacklist.h"
#include "runtime/syscall/u_errno.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/host/net/loopback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldar_test {
namespace {

// Exercises outgoing connects, accepted connections and listeners from inside harness tasks, while
// the test body waits outside and checks the results. Short steps go through run_task; steps that
// block are spawned as threads that raise a flag, and run_until waits for it. Results travel
// through locals captured by reference, so a spawned body has to finish before its test returns.
// Listeners are destroyed inside a task too, after the threads using them are done, except where
// the destruction itself has to wake a waiting acceptor.
struct Progress {
  std::vector<int> phases;
};
// The pointer is cast back unchecked, so whoever passes this function must also pass a Progress
// that outlives the connect.
void note_progress(int phase, void* data) { static_cast<Progress*>(data)->phases.push_back(phase); }

class Tcp : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeHarness::get_real_clock();
  }
  RuntimeHarness& harness() { return RuntimeHarness::get_real_clock(); }
};

TEST_F(Tcp, ConnectToAClosedPortIsRefused) {
  std::uint16_t port = closed_port();
  int error = 0;
  Progress progress;
  TcpEndpoint* endpoint = nullptr;
  ASSERT_TRUE(harness().run_task([&] {
    endpoint = tcp_connect(&error, nullptr, kLoopback, port, note_progress, &progress);
  }));
  EXPECT_EQ(endpoint, nullptr);
  EXPECT_EQ(error, U_ECONNREFUSED);
  // Phase 1 is reported even though the connect fails, so it does not mean that a connection
  // exists.
  EXPECT_EQ(progress.phases, (std::vector<int>{0, 1}));
}

TEST_F(Tcp, RefusedConnectDoesNotBlacklistTheHost) {
  std::uint16_t port = closed_port();
  int first = 0, second = 0;
  ASSERT_TRUE(harness().run_task([&] {
    EXPECT_EQ(bl_connect_endpoint(&first, nullptr, kLoopback, port, nullptr, nullptr), nullptr);
    // The second attempt must get the same refusal as the first, and the slot for the address must
    // still be free afterwards.
    EXPECT_EQ(bl_connect_endpoint(&second, nullptr, kLoopback, port, nullptr, nullptr), nullptr);
    bl_address_key key{0, kLoopback};
    EXPECT_EQ(bl_slot_state(&key, sizeof key, BL_SLOT_CONNECT), BL_FREE);
  }));
  EXPECT_EQ(first, U_ECONNREFUSED);
  EXPECT_EQ(second, U_ECONNREFUSED);
}

TEST_F(Tcp, NameThatDoesNotResolveGives2) {
  int error = 0;
  Progress progress;
  ASSERT_TRUE(harness().run_task([&] {
    // The top-level name .invalid is reserved and never resolves. The address is 0, which leaves
    // only the name to go by.
    EXPECT_EQ(tcp_connect(&error, "no-such-host.invalid", 0, 80, note_progress, &progress), nullptr);
  }));
  EXPECT_EQ(error, U_ENOENT);
  EXPECT_EQ(progress.phases, (std::vector<int>{0, 1}));
}

// Whether a listener could bind the loopback port now.
bool bindable(std::uint16_t port) {
  // The answer is a snapshot: the socket is closed again before returning, so another process may
  // take the port right after. If no socket can be made, bind fails on the bad descriptor and the
  // port counts as taken.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A free port whose next one is free too, both below the range the system
// hands out for outgoing connections: there the next port may become
// another process's at any moment on a busy machine, and the second
// listener would rightly skip it.
std::uint16_t closed_port_pair() {
  // The start depends on the process id, so test processes running side by side tend to probe
  // different pairs. Process 1234 gives 1234 * 7919 = 9772046, whose remainder 2046 makes the
  // start 22046.
  std::uint16_t start = static_cast<std::uint16_t>(20000 + (getpid() * 7919) % 10000);
  // Steps of two keep the tried pairs apart. The last p is at most 31997, so its partner is at
  // most 31998.
  for (std::uint16_t p = start; p < 31998; p = static_cast<std::uint16_t>(p + 2))
    if (bindable(p) && bindable(static_cast<std::uint16_t>(p + 1))) return p;
  // With no free pair left, this is one closed port whose neighbour has not been checked.
  return closed_port();
}

TEST_F(Tcp, ListenersOnTheSameFirstPortGetConsecutivePorts) {
  std::uint16_t first = closed_port_pair();
  int port1 = 0, port2 = 0;
  CServerMaster* one = nullptr;
  CServerMaster* two = nullptr;
  ASSERT_TRUE(harness().run_task([&] {
    one = CServerMaster::Create(&port1, first, 100);
    // Both calls ask for the same first port with 100 to choose from, so the second has to move on
    // to the next one.
    two = CServerMaster::Create(&port2, first, 100);
  }));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(port1, first);
  EXPECT_EQ(port2, port1 + 1);
  // A range of one port that is taken gives no listener.
  CServerMaster* three = nullptr;
  int port3 = 0;
  ASSERT_TRUE(harness().run_task([&] {
    // This has to run while the first listener still holds the port, hence before the two destroys
    // in the same task.
    three = CServerMaster::Create(&port3, first, 1);
    destroy_server_master(one);
    destroy_server_master(two);
  }));
  EXPECT_EQ(three, nullptr);
}

TEST_F(Tcp, AcceptedConnectionCarriesDataBothWaysUntilThePeerReleases) {
  int port = 0;
  CServerMaster* listener = nullptr;
  // The picked port may be taken before Create binds it. The range of 50 lets Create move on, so
  // the port that was really bound is read from port and not from the requested value.
  ASSERT_TRUE(harness().run_task([&] { listener = CServerMaster::Create(&port, closed_port(), 50); }));
  ASSERT_NE(listener, nullptr);
  std::string served;
  std::uint32_t peer = 0;
  int server_error = 0;
  bool server_done = false, client_done = false;
  spawn("server", 3, [&] {
    TcpEndpoint* accepted = listener->AcceptConnection();
    ASSERT_NE(accepted, nullptr);
    int error = 0;
    peer = accepted->GetRemoteAddress(&error);
    char buffer[64];
    for (;;) {
      // The peer's release shows up as a negative result with an error code, not as a zero count.
      // The code goes to server_error, which later calls using error do not overwrite.
      std::int32_t got = accepted->Receive(buffer, sizeof buffer, &server_error);
      if (got < 0) break;
      served.append(buffer, static_cast<std::size_t>(got));
    }
    // The client has released only its sending direction by now, so the answer can still be sent
    // to it.
    EXPECT_EQ(accepted->Send("pong", 4, &error), 4);
    EXPECT_EQ(accepted->SendDisconnect(), 0);
    delete accepted;
    server_done = true;
  });
  std::string answer;
  spawn("client", 3, [&] {
    int error = 0;
    // Here the address is 0 and the name is resolved, unlike the tests that pass kLoopback
    // directly.
    TcpEndpoint* client = tcp_connect(&error, "localhost", 0, static_cast<std::uint16_t>(port), nullptr, nullptr);
    ASSERT_NE(client, nullptr) << error;
    EXPECT_EQ(client->GetState(), TcpEndpoint::kDataXfer);
    EXPECT_EQ(client->Send("ping", 4, &error), 4);
    // This release is what ends the server's receive loop. Without it the server would never reach
    // its answer, and both sides would wait until the ten seconds run out.
    EXPECT_EQ(client->SendDisconnect(), 0);
    char buffer[64];
    for (;;) {
      std::int32_t got = client->Receive(buffer, sizeof buffer, &error);
      if (got < 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(error, TcpEndpoint::kErrPeerReleased);
    delete client;
    client_done = true;
  });
  // Both threads use the listener or its connection, so the listener is destroyed only after both
  // flags are up.
  ASSERT_TRUE(harness().run_until([&] { return server_done && client_done; }, seconds(10)));
  EXPECT_EQ(served, "ping");
  EXPECT_EQ(answer, "pong");
  EXPECT_EQ(server_error, TcpEndpoint::kErrPeerReleased);
  EXPECT_EQ(peer, kLoopback);
  ASSERT_TRUE(harness().run_task([&] { destroy_server_master(listener); }));
}

// A receive with nothing to read is ended from another thread, and must return promptly with its
// own error code.
TEST_F(Tcp, AbortEndsABlockedReceive) {
  int port = 0;
  CServerMaster* listener = nullptr;
  ASSERT_TRUE(harness().run_task([&] { listener = CServerMaster::Create(&port, closed_port(), 50); }));
  ASSERT_NE(listener, nullptr);
  TcpEndpoint* client = nullptr;
  TcpEndpoint* accepted = nullptr;
  LThread* reader = nullptr;
  int read_error = 0;
  std::int32_t read_result = 0;
  platform::Nanos released_at = 0;
  bool read_done = false, accept_done = false;
  spawn("acceptor", 3, [&] {
    accepted = listener->AcceptConnection();
    accept_done = true;
  });
  spawn("reader", 3, [&] {
    int error = 0;
    client = tcp_connect(&error, nullptr, kLoopback, static_cast<std::uint16_t>(port), nullptr, nullptr);
    ASSERT_NE(client, nullptr);
    // Set after the connect and just before the receive: the abort needs this thread, and a
    // non-null value tells the test that the connection stands.
    reader = get_tid();
    char byte;
    read_result = client->Receive(&byte, 1, &read_error);
    // The reader takes the time itself, so the delay until the test notices read_done does not
    // count against the one-second limit.
    released_at = platform::now_nanos();
    read_done = true;
  });
  ASSERT_TRUE(harness().run_until([&] { return accept_done && reader != nullptr; }, seconds(10)));
  // The reader publishes itself before it enters Receive, so it needs some time to really block
  // there.
  harness().run_for(seconds(0.2));
  EXPECT_FALSE(read_done);  // the idle peer sends nothing
  platform::Nanos aborted_at = platform::now_nanos();
  ASSERT_TRUE(harness().run_task([&] { client->AbortThreadOperation(reader); }));
  ASSERT_TRUE(harness().run_until([&] { return read_done; }, seconds(5)));
  // The variable starts at 0, so -1 can only have come from the aborted call.
  EXPECT_EQ(read_result, -1);
  EXPECT_EQ(read_error, TcpEndpoint::kErrAborted);
  EXPECT_LT(released_at - aborted_at, seconds(1));
  ASSERT_TRUE(harness().run_task([&] {
    delete client;
    delete accepted;
    destroy_server_master(listener);
  }));
}

TEST_F(Tcp, ClosingAListenerReleasesItsWaitingAcceptor) {
  int port = 0;
  CServerMaster* listener = nullptr;
  ASSERT_TRUE(harness().run_task([&] { listener = CServerMaster::Create(&port, closed_port(), 50); }));
  ASSERT_NE(listener, nullptr);
  // Counted with this listener included. The later check is relative, so it holds whatever other
  // listeners exist.
  int listeners = server_master_count();
  bool waiting = false, done = false;
  // A non-null marker that is never followed: null at the end then proves that the accept returned
  // it.
  TcpEndpoint* accepted = reinterpret_cast<TcpEndpoint*>(1);
  spawn("acceptor", 3, [&] {
    waiting = true;
    accepted = accept_on_listener(listener);
    done = true;
  });
  ASSERT_TRUE(harness().run_until([&] { return waiting; }, seconds(5)));
  // The flag goes up before the accept call, so this pause gives the acceptor time to start
  // waiting.
  harness().run_for(seconds(0.1));
  ASSERT_TRUE(harness().run_task([&] { destroy_server_master(listener); }));
  ASSERT_TRUE(harness().run_until([&] { return done; }, seconds(5)));
  EXPECT_EQ(accepted, nullptr);
  EXPECT_EQ(server_master_count(), listeners - 1);
  // A destroyed listener is no longer there to accept on.
  EXPECT_EQ(accept_on_listener(listener), nullptr);
}

TEST_F(Tcp, DeleteAllServerMasterDestroysEveryListenerOnce) {
  int port = 0;
  CServerMaster* one = nullptr;
  ASSERT_TRUE(harness().run_task([&] {
    one = CServerMaster::Create(&port, closed_port(), 50);
    // This pointer is not kept, so only DeleteAllServerMaster can destroy the second listener.
    ASSERT_NE(CServerMaster::Create(&port, closed_port(), 50), nullptr);
    // At least two, because listeners from elsewhere may be counted as well.
    EXPECT_GE(server_master_count(), 2);
    DeleteAllServerMaster();
    EXPECT_EQ(server_master_count(), 0);
    // The accept stream's later close finds the listener gone.
    destroy_server_master(one);
  }));
  EXPECT_EQ(server_master_count(), 0);
}

TEST_F(Tcp, RequestsBeyondTheListenQueueAreResetAtOnce) {
  int port = 0;
  CServerMaster* listener = nullptr;
  ASSERT_TRUE(harness().run_task([&] { listener = CServerMaster::Create(&port, closed_port(), 50); }));
  ASSERT_NE(listener, nullptr);
  int first_error = 0, second_error = 0;
  TcpEndpoint* first = nullptr;
  TcpEndpoint* second = nullptr;
  ASSERT_TRUE(harness().run_task([&] {
    // No thread calls AcceptConnection in this test, so the connection stays queued. The count may
    // rise only after the connect returns, hence the wait of up to two seconds, sleeping between
    // looks.
    first = tcp_connect(&first_error, nullptr, kLoopback, static_cast<std::uint16_t>(port), nullptr, nullptr);
    // Nobody takes the first: it waits in the listen queue.
    platform::Nanos until = platform::now_nanos() + seconds(2);
    while (listener->pending_count() < 1 && platform::now_nanos() < until) get_tid()->Sleep(10);
  }));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(listener->pending_count(), 1);
  // The reset reaches the second peer while it connects (refused) or at
  // its first receive, depending on how fast the system completes the
  // handshake.
  std::int32_t got = 0;
  ASSERT_TRUE(harness().run_task([&] {
    second = tcp_connect(&second_error, nullptr, kLoopback, static_cast<std::uint16_t>(port), nullptr, nullptr);
    // Leaving here keeps got at 0, which is not checked on the refused path.
    if (second == nullptr) return;
    char byte;
    got = second->Receive(&byte, 1, &second_error);
  }, 3, seconds(5)));
  if (second == nullptr) {
    EXPECT_EQ(second_error, U_ECONNREFUSED);
  } else {
    EXPECT_EQ(got, -1);
    EXPECT_EQ(second_error, TcpEndpoint::kErrPeerDisconnected);
  }
  // Still one: the rejected request neither joined the queue nor pushed out the first.
  EXPECT_EQ(listener->pending_count(), 1);
  ASSERT_TRUE(harness().run_task([&] {
    delete first;
    delete second;
    destroy_server_master(listener);
  }));
}

}  // namespace
}  // namespace keldar_test
