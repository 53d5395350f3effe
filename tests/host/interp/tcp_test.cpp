// Interpreters over real loopback sockets: the listener's opening
// exchange, Denied and Busy, remote evaluation between two interpreters,
// a test peer that records what goes on the wire, and two qn processes.
#include "host/interp/interp_internal.h"
#include "host/interp/net/accept.h"
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "platform/clock.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/system/sys_param.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using interp_test::eval_text_value;
using interp_test::printed;
using interp_test::free_port;
using interp_test::open_on_free_port;

namespace {

bool in_task(const std::function<void()>& body, double limit = 120) {
  interp_test::start(true);
  return interp_test::in_task(body, limit);
}

// Sleeps the task in short steps, the event loop running meanwhile, until
// done() holds or `seconds` have passed; done()'s last answer. (Blocking
// the thread instead would stop the listener and the sessions under test,
// which run on the same loop.)
bool wait_until(const std::function<bool()>& done, int seconds = 20) {
  platform::Nanos until = platform::now_nanos() + seconds * platform::kNanosPerSecond;
  while (!done()) {
    if (platform::now_nanos() >= until) return false;
    get_tid()->Sleep(10);
  }
  return true;
}

void wait_for(const std::atomic<bool>& flag, int seconds = 20) {
  wait_until([&] { return flag.load(); }, seconds);
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// A blocking client on its own thread: connects from `source` to the
// port, sends the bytes (and with half_close shuts its sending side at
// once, as command-line clients do) and collects what comes back until
// `until` has come, the peer closes, or `seconds` pass.
std::string raw_exchange(const char* source, int port, const std::string& send, const char* until = nullptr,
                         bool half_close = false, int seconds = 5) {
  std::string received;
  std::atomic<bool> done{false};
  std::thread client([&] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      if (!send.empty()) ::send(fd, send.data(), send.size(), MSG_NOSIGNAL);
      if (half_close) shutdown(fd, SHUT_WR);
      char buffer[4096];
      for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
        if (until != nullptr && received.find(until) != std::string::npos) break;
      }
    }
    close(fd);
    done = true;
  });
  wait_for(done, seconds + 5);
  client.join();
  return received;
}

// A listener for 127.0.0.1 admitting 127.0.0.1; its port, or -1. (Listeners
// do not report an ephemeral port: the port is one the system calls free.)
int open_listener(qnisp_env* env, int* id_out) {
  qn_sexp* id = nullptr;
  int port = open_on_free_port(
      env,
      [](int p) {
        return "(OpenInterpreter \"accept\" () (Port " + std::to_string(p) +
               ") (Permission (list \"local\") (Allow \"ip\" \"127.0.0.1\" \"255.255.255.255\")))";
      },
      &id);
  if (port < 0) return -1;
  *id_out = static_cast<int>(as_integer(id)->value);
  return search_qni_id(static_cast<std::uint32_t>(*id_out))->port;
}

TEST(Listener, OpeningExchangeThenResultOfTheRequestLine) {
  ASSERT_TRUE(in_task([] {
    qnisp_env* env = new_env(Env1);
    int listener = 0;
    int port = open_listener(env, &listener);
    ASSERT_GT(port, 0);
    std::string reply = raw_exchange("127.0.0.1", port, "\n(+ 1 2)\n", "</Result>\n");
    EXPECT_EQ(reply.rfind("\n&cx", 0), 0u) << reply;
    EXPECT_NE(reply.find(";\n<Permission>Allow</Permission>\n<Result> 2 3</Result>\n"), std::string::npos) << reply;
    // A client that closes its sending side right after the request still
    // gets the reply.
    std::string half = raw_exchange("127.0.0.1", port, "\n(+ 1 2)\n", "</Result>\n", true);
    EXPECT_NE(half.find("<Permission>Allow</Permission>\n<Result> 2 3</Result>\n"), std::string::npos) << half;
    EXPECT_EQ(raw_exchange("127.0.0.2", port, "\n(+ 1 2)\n"), "<Permission>Denied</Permission>\n");
    close_interpreter(static_cast<std::uint32_t>(listener));
  }));
}

TEST(Listener, BusyAtOnceWhenShortOfDescriptors) {
  ASSERT_TRUE(in_task([] {
    qnisp_env* env = new_env(Env1);
    int listener = 0;
    int port = open_listener(env, &listener);
    int saved = sys_param.fd_max;
    sys_param.fd_max = 64;
    std::vector<stream*> files;
    int limit = 0;
    while (s_check_resource2(&limit) < 50) files.push_back(s_open_file("/dev/null", 0, 0));
    EXPECT_EQ(raw_exchange("127.0.0.1", port, ""), "<Permission>Busy</Permission>\n");
    for (stream* s : files) s_close(s);
    sys_param.fd_max = saved;
    close_interpreter(static_cast<std::uint32_t>(listener));
  }));
}

// Everything a non-blocking socket receives until the peer closes (the
// event loop running between reads), or until `seconds` pass.
std::string read_to_end(int fd, int seconds = 20) {
  std::string received;
  char buffer[512];
  for (;;) {
    if (!wait_until([&] { return readable(fd); }, seconds)) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

// Starts a connection from `source` to the port without waiting for it to
// complete.
int connect_nonblocking_from(const char* source, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

// True once the peer has closed the connection (nothing more to read).
bool closed_by_peer(int fd) {
  char byte = 0;
  return readable(fd) && recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

// 64 peers of one address that connect and send nothing hold no more
// than that address's silent slots: each new one drops the oldest, a
// peer of another address is served at once, and the first-byte time-out
// stays as it was.
TEST(Listener, SilentPeersOfOneAddressLeaveOthersServed) {
  ASSERT_TRUE(in_task([] {
    qnisp_env* env = new_env(Env1);
    qn_sexp* id = nullptr;
    int port = open_on_free_port(
        env,
        [](int p) {
          return "(OpenInterpreter \"accept\" () (Port " + std::to_string(p) +
                 ") (Permission (list \"local\") (Allow \"ip\" \"127.0.0.0\" \"255.0.0.0\")))";
        },
        &id);
    ASSERT_GT(port, 0);
    int listener = static_cast<int>(as_integer(id)->value);
    qn_interpreter* qni = search_qni_id(static_cast<std::uint32_t>(listener));
    port = qni->port;
    qni->first_byte_timeout = 60;
    std::vector<int> silent;
    for (int i = 0; i < 64; ++i) {
      int tasks_before = qni->accept_tasks;
      int fd = connect_nonblocking_from("127.0.0.2", port);
      ASSERT_GE(fd, 0);
      silent.push_back(fd);
      // Each is taken by the listener before the next connects: one more
      // accept task, or (once the address's slots are full) the oldest
      // one dropped, whose task then ends.
      ASSERT_TRUE(wait_until([&] {
        return qni->accept_tasks > tasks_before || (i >= kSilentPerPeer && closed_by_peer(silent[i - kSilentPerPeer]));
      })) << "peer " << i;
    }
    // All but the newest kSilentPerPeer were dropped without an answer.
    ASSERT_TRUE(wait_until([&] {
      int closed = 0;
      for (int fd : silent) closed += closed_by_peer(fd) ? 1 : 0;
      return closed == 64 - kSilentPerPeer;
    }));
    for (std::size_t i = 0; i < silent.size(); ++i) {
      bool dropped = closed_by_peer(silent[i]);
      EXPECT_EQ(dropped, i < silent.size() - kSilentPerPeer) << "peer " << i;
      if (dropped) {
        char byte = 0;
        EXPECT_EQ(recv(silent[i], &byte, 1, MSG_DONTWAIT), 0) << "peer " << i << " got an answer";
      }
    }
    platform::Nanos started = platform::now_nanos();
    std::string served = raw_exchange("127.0.0.1", port, "\n", "</Permission>\n");
    EXPECT_NE(served.find("<Permission>Allow</Permission>\n"), std::string::npos) << served;
    EXPECT_LT(platform::now_nanos() - started, platform::kNanosPerSecond);
    EXPECT_EQ(qni->first_byte_timeout, 60u);
    for (int fd : silent) close(fd);
    close_interpreter(static_cast<std::uint32_t>(listener));
  }));
}

int registered_interpreters() {
  int n = 0;
  for (qn_interpreter* bucket : interpreter_hash)
    for (qn_interpreter* q = bucket; q != nullptr; q = q->next) ++n;
  return n;
}

// A peer that asks and leaves takes its session with it: after many
// such peers the listener holds no more interpreters than before.
TEST(Listener, SessionsOfPeersThatLeftAreReleased) {
  ASSERT_TRUE(in_task([] {
    qnisp_env* env = new_env(Env1);
    int listener = 0;
    int port = open_listener(env, &listener);
    ASSERT_GT(port, 0);
    int before = registered_interpreters();
    for (int i = 0; i < 30; ++i) {
      std::string reply = raw_exchange("127.0.0.1", port, "\n(+ 1 2)\n", "</Result>\n");
      ASSERT_NE(reply.find("<Result> 2 3</Result>"), std::string::npos) << reply;
    }
    EXPECT_TRUE(wait_until([&] { return registered_interpreters() <= before; }, 10))
        << registered_interpreters() << " registered, " << before << " before";
    // Their records' memory goes once the wait for late lookers is over.
    EXPECT_TRUE(wait_until([&] { return retired_interpreter_count() == 0; }, 30))
        << retired_interpreter_count() << " retired records left";
    close_interpreter(static_cast<std::uint32_t>(listener));
  }));
}

// A peer that begins a form (half a list, half a raw block's header) and
// then sends nothing more is closed once the partial-form limit passes;
// a peer that is idle between whole forms keeps its connection.
TEST(Listener, APeerStalledInsideAFormIsClosed) {
  set_partial_form_timeout(2);
  ASSERT_TRUE(in_task([] {
    qnisp_env* env = new_env(Env1);
    int listener = 0;
    int port = open_listener(env, &listener);
    ASSERT_GT(port, 0);
    struct Case {
      const char* what;
      std::string sent;
      bool closed;
    } cases[] = {{"a whole form, then idle", "\n(+ 1 2)\n", false},
                 {"half a raw block's header", "\n(list #4096", true},
                 {"half a list", "\n(+ 1 (list 2 ", true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      int fd = connect_nonblocking_from("127.0.0.1", port);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(wait_until([&] {
        pollfd p{fd, POLLOUT, 0};
        return poll(&p, 1, 0) == 1;
      }));
      ::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
      // Without the limit the first two wait until the read gives up.
      const std::string received = read_to_end(fd, 6);
      bool closed = false;
      if (readable(fd)) {
        char byte;
        closed = recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
      }
      EXPECT_EQ(closed, c.closed) << received;
      if (!c.closed) {
        EXPECT_NE(received.find("<Result> 2 3</Result>"), std::string::npos) << received;
      }
      close(fd);
    }
    close_interpreter(static_cast<std::uint32_t>(listener));
  }));
  set_partial_form_timeout(120);
}

TEST(Remote, BetweenTwoInterpretersOverLoopback) {
  ASSERT_TRUE(in_task([] {
    qnisp_env* env = new_env(Env1);
    int listener = 0;
    int port = open_listener(env, &listener);
    qnisp_env* caller = new_env(Env1);
    set_env(caller, interp_test::LStr("x"), get_integer(42, nullptr));
    std::string open = "(OpenInterpreter \"connect\" () (HostName \"127.0.0.1\") (Port " + std::to_string(port) + "))";
    qn_sexp* b = eval_text_value(caller, open);
    ASSERT_EQ(get_type(b), SEXP_INTEGER) << printed(b);
    set_env(caller, interp_test::LStr("b"), b);
    EXPECT_EQ(printed(eval_text_value(caller, "(Remote b (list 1 2))")), "(1 2)");
    // Two in flight at once come back to the right callers.
    qn_sexp* both = eval_text_value(caller, "(list (Remote b (+ 1 1)) (Remote b (* 5 5)))");
    EXPECT_EQ(printed(both), "(2 25)");
    // The peer evaluates Local: a call-back evaluated in our environment.
    EXPECT_EQ(printed(eval_text_value(caller, "(Remote b (Local x))")), "42");
    close_interpreter(static_cast<std::uint32_t>(as_integer(b)->value));
    close_interpreter(static_cast<std::uint32_t>(listener));
  }));
}

// A peer run by the test on its own thread: accepts one connection,
// answers Allow, records every byte it receives and closes when told.
struct RecordingPeer {
  int port = 0;
  int listen_fd = -1;
  std::string bytes;
  std::atomic<bool> allowed{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::thread thread;

  void start() {
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd, 1);
    socklen_t n = sizeof a;
    getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      int fd = accept(listen_fd, nullptr, nullptr);
      const char allow[] = "\n&cxdfff0006;\n<Permission>Allow</Permission>\n";
      ::send(fd, allow, sizeof allow - 1, 0);
      allowed = true;
      timeval tv{0, 100000};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buffer[4096];
      while (!stop.load()) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) bytes.append(buffer, static_cast<std::size_t>(got));
        if (got == 0) break;
      }
      close(fd);
      close(listen_fd);
      done = true;
    });
  }
};

TEST(Remote, KillThreadSendsCancelAndABrokenPeerFailsPendingQueries) {
  ASSERT_TRUE(in_task([] {
    RecordingPeer peer;
    peer.start();
    qnisp_env* caller = new_env(Env1);
    std::string open = "(define b (OpenInterpreter \"connect\" () (HostName \"127.0.0.1\") (Port " +
                       std::to_string(peer.port) + ")))";
    eval_text_value(caller, open);
    qn_sexp* b = eval_text_value(caller, "(car (list b))");
    ASSERT_EQ(get_type(b), SEXP_INTEGER) << printed(b);
    // A thread waiting for the peer, cancelled: the cancel goes on the wire
    // and the thread's value is the cancel error.
    eval_text_value(caller, "(define t (Thread (+ 0 (Remote b (never)))))");
    sleep_sec(1);
    eval_text_value(caller, "(KillThread t)");
    qn_sexp* killed = eval_text_value(caller, "(car (list t))");
    ASSERT_EQ(get_type(killed), SEXP_ERROR) << printed(killed);
    EXPECT_EQ(as_error(killed)->code, kErrCancelStop);
    // Two more queries, then the peer goes away: both fail.
    eval_text_value(caller, "(define p (list (Remote b (one)) (Remote b (two))))");
    qn_sexp* pending = eval_text_value(caller, "(car (list p))");
    sleep_sec(1);
    peer.stop = true;
    wait_for(peer.done);
    peer.thread.join();
    for (qn_sexp* q : {car(pending), car(cdr(pending))}) {
      ASSERT_EQ(get_type(q), SEXP_ERROR) << printed(q);
      EXPECT_EQ(as_error(q)->code, kErrStreamAccess);
    }
    EXPECT_NE(peer.bytes.find("(never)\n"), std::string::npos) << peer.bytes;
    EXPECT_NE(peer.bytes.find("<Cancel/>\n"), std::string::npos) << peer.bytes;
    EXPECT_NE(peer.bytes.find("(one)\n(two)\n"), std::string::npos) << peer.bytes;
  }));
}

TEST(Thread, ValuesAndPartialResults) {
  ASSERT_TRUE(in_task([] {
    qnisp_env* env = new_env(Env1);
    EXPECT_EQ(printed(eval_text_value(env, "(Thread (+ 1 2))")), "3");
    EXPECT_EQ(printed(eval_text_value(env, "(Thread (DelayAppend (list 1 2)) (DelayAppend (list 3)) 9)")), "(1 2 3)");
    qn_sexp* outside = eval_text_value(env, "(DelayAppend 1)");
    ASSERT_EQ(get_type(outside), SEXP_ERROR);
    EXPECT_EQ(as_error(outside)->code, 0x80040608u);
    EXPECT_EQ(printed(eval_text_value(env, "(KillThread)")), "()");
  }));
}

// The interpreter builtins end to end: a listener with two permission
// groups made by the option builtins, a connect interpreter admitted by
// the second group, a peer refused by the first, and WaitInterpreter
// returning once CloseInterpreter has ended each of them.
TEST(Builtins, ListenerWithPermissionGroupsAndAConnectionEndedByClose) {
  ASSERT_TRUE(in_task([] {
    qnisp_env* env = new_env(Env1);
    qn_sexp* opened = nullptr;
    int port = open_on_free_port(
        env,
        [](int p) {
          return "(define l (OpenInterpreter \"accept\" () (Port " + std::to_string(p) +
                 ") (Permission (list \"refused\") (Deny \"ip\" \"127.0.0.2\" \"255.255.255.255\"))"
                 " (Permission (list \"loopback\") (Allow \"ip\" \"127.0.0.0\" \"255.0.0.0\")))) (car (list l))";
        },
        &opened);
    ASSERT_GT(port, 0) << printed(opened);
    qn_sexp* l = eval_text_value(env, "(car (list l))");
    ASSERT_EQ(get_type(l), SEXP_INTEGER) << printed(l);
    qn_interpreter* listener = search_qni_id(static_cast<std::uint32_t>(as_integer(l)->value));
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->kind, kKindAccept);
    int groups = 0;
    for (permission_group* g = listener->permission_head; g != nullptr; g = g->next) ++groups;
    EXPECT_EQ(groups, 2);
    // Denied by the first group's entry although the second would admit it.
    EXPECT_EQ(raw_exchange("127.0.0.2", port, "\n(+ 1 2)\n"), "<Permission>Denied</Permission>\n");
    std::string open_connect = "(define b (OpenInterpreter \"connect\" () (HostName \"127.0.0.1\") (Port " +
                               std::to_string(port) + ")))";
    eval_text_value(env, open_connect);
    qn_sexp* b = eval_text_value(env, "(car (list b))");
    ASSERT_EQ(get_type(b), SEXP_INTEGER) << printed(b);
    EXPECT_EQ(printed(eval_text_value(env, "(Remote b (+ 40 2))")), "42");
    // A thread waits for the connection's end; closing it ends the wait.
    eval_text_value(env, "(define wb (Thread (Sequence () (WaitInterpreter b) (quote ended))))");
    sleep_sec(1);
    EXPECT_EQ(check_iid(static_cast<std::uint32_t>(as_integer(b)->value)), 1);
    eval_text_value(env, "(CloseInterpreter b)");
    EXPECT_EQ(printed(eval_text_value(env, "(car (list wb))")), "^ended");
    qn_sexp* gone = eval_text_value(env, "(GetQNIinfo b)");
    ASSERT_EQ(get_type(gone), SEXP_ERROR) << printed(gone);
    EXPECT_EQ(as_error(gone)->code, 0x80040501u);
    // The same for the listener: after it the port takes no connection.
    eval_text_value(env, "(define wl (Thread (Sequence () (WaitInterpreter l) (quote ended))))");
    sleep_sec(1);
    eval_text_value(env, "(CloseInterpreter l)");
    EXPECT_EQ(printed(eval_text_value(env, "(car (list wl))")), "^ended");
    EXPECT_EQ(check_iid(static_cast<std::uint32_t>(as_integer(l)->value)), 0);
    EXPECT_EQ(raw_exchange("127.0.0.1", port, "\n(+ 1 2)\n", nullptr, false, 1), "");
  }));
}

// True once a connection to the port on 127.0.0.1 succeeds, trying for up
// to `seconds` (outside any task: the process under test is another one).
bool accepts_connections(int port, int seconds) {
  platform::Nanos until = platform::now_nanos() + seconds * platform::kNanosPerSecond;
  for (;;) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    if (connected) return true;
    if (platform::now_nanos() >= until) return false;
    usleep(20000);
  }
}

// Two qn processes: B listens, A connects and evaluates on B.
TEST(Processes, TwoQnProcessesTalk) {
  char dir[] = "/tmp/interp-procs-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  int port = free_port();
  ASSERT_GT(port, 0);
  std::string b_script = std::string(dir) + "/b.qn";
  std::string a_script = std::string(dir) + "/a.qn";
  FILE* f = std::fopen(b_script.c_str(), "w");
  std::fprintf(f,
               "(OpenInterpreter \"accept\" () (Port %d)\n"
               " (Permission (list \"local\") (Allow \"ip\" \"127.0.0.1\" \"255.255.255.255\")))\n",
               port);
  std::fclose(f);
  f = std::fopen(a_script.c_str(), "w");
  std::fprintf(f,
               "(define b (OpenInterpreter \"connect\" () (HostName \"127.0.0.1\") (Port %d)))\n"
               "(define x 42)\n(Remote b (list 1 2))\n(Remote b (Local x))\n(CloseInterpreter b)\n",
               port);
  std::fclose(f);
  std::string b_command = std::string(QN_TOOL) + " " + b_script + " >/dev/null 2>&1 & echo $!";
  FILE* b = popen(b_command.c_str(), "r");
  int b_pid = 0;
  ASSERT_EQ(std::fscanf(b, "%d", &b_pid), 1);
  pclose(b);
  // A starts once B's listener takes connections, however long B's start
  // takes on a loaded machine.
  ASSERT_TRUE(accepts_connections(port, 20)) << "B does not listen on port " << port;
  std::string a_command = "timeout 20 " + std::string(QN_TOOL) + " " + a_script + " 2>/dev/null";
  FILE* a = popen(a_command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, a) != nullptr) output += buffer;
  int status = pclose(a);
  kill(b_pid, SIGTERM);
  EXPECT_EQ(status, 0) << output;
  // The two defines print their names; then the two answers and
  // CloseInterpreter's null.
  EXPECT_NE(output.find("^b\n^x\n(1 2)\n42\n()\n"), std::string::npos) << output;
  std::filesystem::remove_all(dir);
}

}  // namespace
