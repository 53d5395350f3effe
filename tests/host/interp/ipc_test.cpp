// ipc interpreters: a local socket in the user's private folder that
// serves the user's own processes as plain sessions and refuses others by
// their credentials.
#include "host/interp/interp_internal.h"
#include "host/interp/net/local_socket.h"
#include "lang/heap/gc.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

using interp_test::eval_text_value;
using interp_test::printed;

namespace {

int port_for_test(int n) { return 30000 + static_cast<int>(getpid() % 10000) * 3 + n; }

// Each test process gets a runtime folder of its own, so that tests that
// change the folder's mode cannot disturb each other when run at once.
class Ipc : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/interp-ipc-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    runtime_ = dir;
    setenv("XDG_RUNTIME_DIR", dir, 1);
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    std::string folder = runtime_ + "/keldar";
    chmod(folder.c_str(), 0700);
    rmdir(folder.c_str());
    rmdir(runtime_.c_str());
  }
  std::string runtime_;
};

// Sleeps the task (the event loop goes on) until the flag is set.
void wait_for(const std::atomic<bool>& flag, int seconds = 20) {
  for (int i = 0; i < seconds * 10 && !flag.load(); ++i) {
    sleep_sec(0);
    usleep(100000);
  }
}

// Connects to the socket and exchanges bytes until `until` arrives or the
// peer closes (the connecting part runs in `connect_as`, on its own thread).
std::string local_exchange(const std::string& path, const std::string& send, const char* until) {
  std::string received;
  std::atomic<bool> done{false};
  std::thread client([&] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      ::send(fd, send.data(), send.size(), MSG_NOSIGNAL);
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
  wait_for(done);
  client.join();
  return received;
}

std::uint32_t open_ipc(qnisp_env* env, int port) {
  qn_sexp* id = eval_text_value(env, "(car (list (OpenInterpreter \"ipc\" () (Port " + std::to_string(port) + "))))");
  return get_type(id) == SEXP_INTEGER ? static_cast<std::uint32_t>(as_integer(id)->value) : 0;
}

bool gone(std::uint32_t id) {
  for (int i = 0; i < 50 && search_qni_id(id) != nullptr; ++i) {
    sleep_sec(0);
    usleep(100000);
  }
  return search_qni_id(id) == nullptr;
}

TEST_F(Ipc, ServesTheUsersOwnProcessesInAPrivateFolder) {
  interp_test::start(true);
  ASSERT_TRUE(interp_test::in_task([this] {
    qnisp_env* env = new_env(Env1);
    int port = port_for_test(0);
    std::uint32_t id = open_ipc(env, port);
    ASSERT_NE(id, 0u);
    std::string folder = local_socket_folder();
    EXPECT_EQ(folder, runtime_ + "/keldar");
    std::string path = local_socket_path(folder, port);
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(search_qni_id(id)->kind, kKindIpc);
    // Any first byte starts a session; two requests, by their lines.
    std::string reply = local_exchange(path, "(+ 1 2)\n(* 6 7)\n", "<Result> 2 42</Result>\n");
    EXPECT_NE(reply.find("<Permission>Allow</Permission>\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<Result> 1 3</Result>\n<Result> 2 42</Result>\n"), std::string::npos) << reply;
    // A session is a peer: what it sends cannot end the program.
    std::string refused = local_exchange(path, "\n(Exit)\n", "</Result>\n");
    EXPECT_NE(refused.find("not allowed"), std::string::npos) << refused;
    close_interpreter(id);
    EXPECT_TRUE(gone(id));
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket goes with its listener";
  }));
}

// The credential check stands even where the folder would let another
// user through: a process of another user is told Denied.
TEST_F(Ipc, AnotherUsersProcessIsDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  interp_test::start(true);
  ASSERT_TRUE(interp_test::in_task([this] {
    qnisp_env* env = new_env(Env1);
    int port = port_for_test(1);
    std::uint32_t id = open_ipc(env, port);
    ASSERT_NE(id, 0u);
    std::string folder = local_socket_folder();
    std::string path = local_socket_path(folder, port);
    ASSERT_EQ(chmod(runtime_.c_str(), 0711), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
      close(out[0]);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
      ::send(fd, "\n(+ 1 2)\n", 9, MSG_NOSIGNAL);
      char buffer[256];
      ssize_t n;
      while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) (void)!write(out[1], buffer, static_cast<std::size_t>(n));
      _exit(0);
    }
    close(out[1]);
    std::atomic<bool> done{false};
    std::string received;
    std::thread reader([&] {
      char buffer[256];
      ssize_t n;
      while ((n = read(out[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
      done = true;
    });
    wait_for(done);
    reader.join();
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(received, "<Permission>Denied</Permission>\n");
    chmod(folder.c_str(), 0700);
    close_interpreter(id);
    EXPECT_TRUE(gone(id));
  }));
}

TEST_F(Ipc, LeftOverSocketIsReusedAndAnOpenFolderRefused) {
  interp_test::start(true);
  ASSERT_TRUE(interp_test::in_task([this] {
    qnisp_env* env = new_env(Env1);
    int port = port_for_test(2);
    std::string folder = local_socket_folder();
    ASSERT_FALSE(folder.empty());
    std::string path = local_socket_path(folder, port);
    // A socket left by a process that has gone: bound, never unlinked.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    unlink(path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    std::uint32_t id = open_ipc(env, port);
    ASSERT_NE(id, 0u);
    // The path is taken while the listener lives.
    EXPECT_EQ(open_ipc(env, port), 0u);
    close_interpreter(id);
    EXPECT_TRUE(gone(id));
    // A folder that others may enter is not used.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    qn_sexp* refused = eval_text_value(env, "(car (list (OpenInterpreter \"ipc\" () (Port " + std::to_string(port) + "))))");
    chmod(folder.c_str(), 0700);
    EXPECT_NE(get_type(refused), SEXP_INTEGER) << printed(refused);
    struct stat st {};
    EXPECT_NE(lstat(path.c_str(), &st), 0);
  }));
}

}  // namespace
