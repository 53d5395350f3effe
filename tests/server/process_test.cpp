// The keldar-dataserver program: its command line, the port it picks and
// writes, a session spoken over a raw socket, and the request log the
// program writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

// Owns one child process. pid_ is positive from a successful spawn until the child has been
// reaped, and the destructor stops a child that still runs, so a failed assertion leaves no server
// behind.
class Process {
 public:
  explicit Process(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // posix_spawn() takes pointers to non-const char but does not change the strings, and
    // `arguments` outlives the call. The null pointer pushed afterwards ends the list.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // argv[0] is used as a path, without a search through PATH. After a failure pid_ is set back
    // to -1, since the call may have left it undefined.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Process() { stop(); }
  // The exit status, waiting at most `seconds`; -1 when it still runs.
  int wait_exit(int seconds) {
    // Twenty polls of 50 ms make one second. A process that never started skips the loop and also
    // gives -1.
    for (int i = 0; i < seconds * 20 && pid_ > 0; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // waitpid() has reaped the child, and the system may give its number to another process;
        // clearing pid_ keeps stop() from signalling that one.
        pid_ = -1;
        // A child ended by a signal gives 128 plus the signal number, as shells report it
        // (SIGTERM, 15, gives 143), so a crash cannot pass for exit status 1 or 2.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  // Asks with SIGTERM first and allows 10 s for a normal end. SIGKILL cannot be caught, so the
  // waitpid() after it may block without a time limit. Calling this again does nothing.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (wait_exit(10) < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

std::string temp_dir() {
  char pattern[] = "/tmp/dataserver-process-XXXXXX";
  // A failure gives an empty string, which callers must check before they build paths from it.
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

int read_port_file(const std::string& path, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    // The file is opened anew on each pass because the server writes it at some point after its
    // start. A missing or empty file, or a number that is not positive, counts as not yet written.
    std::ifstream in(path);
    int port = 0;
    if (in >> port && port > 0) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Sends the text and reads until `count` replies ("</Result>") came or
// the peer is silent for 10 s.
std::string exchange(int port, const std::string& text, int count) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at {};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return "<no connection>";
  }
  // The limit holds for each recv() and not for the whole exchange, so a peer that keeps sending
  // can take longer than 10 s in total.
  timeval wait {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  send(fd, text.data(), text.size(), 0);
  std::string received;
  char buffer[4096];
  auto replies = [&] {
    int n = 0;
    // The search runs over all the text received so far, so a closing tag split between two recv()
    // calls is still counted.
    for (std::size_t at = received.find("</Result>"); at != std::string::npos; at = received.find("</Result>", at + 1)) ++n;
    return n;
  };
  while (replies() < count) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    // Zero means that the peer closed the connection, a negative value an error or the time-out;
    // what came before is still returned.
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return received;
}

TEST(DataserverProgram, ServesOnThePortItPicksAndLogsEachRequest) {
  std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  std::string port_file = dir + "/port";
  std::string log = dir + "/requests.log";
  // Port 0 asks for a free port, so runs side by side do not collide; the port file is how the
  // test learns the number.
  Process server({DATASERVER, "--catalogue", DEFAULT_CATALOGUE, "--port", "0", "--port-file", port_file, "--log", log});
  ASSERT_TRUE(server.started());
  int port = read_port_file(port_file, 60);
  ASSERT_GT(port, 0);
  // Three forms bring three replies, since the List answers both of its Gets in one. In the log it
  // is one line too, with batch=2 and the counts meta=1 and data=1.
  std::string reply = exchange(port,
                               "\n(SetAgent \"standard\" \"user\")\n"
                               "([Get mode=\"meta\"] \"/japan/jp-tm.crd\")\n"
                               "(List ([Get mode=\"meta\"] \"/local/site.crd\") (Get \"/local/site.crd\"))\n",
                               3);
  EXPECT_NE(reply.find("<Permission>Allow</Permission>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("(agent \"standard\" \"user\")"), std::string::npos) << reply;
  EXPECT_NE(reply.find("transverse Mercator"), std::string::npos) << reply.substr(0, 600);
  EXPECT_NE(reply.find("Tokyo Station site plane"), std::string::npos) << reply.substr(0, 600);
  // The server is still running here, so a request's line has to be in the file by the time its
  // reply has arrived.
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\top=SetAgent\tbatch=1\t"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\tagent=standard\tuser=user\top=Get:meta\tbatch=1\t"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\top=List\tbatch=2\tmeta=1 data=1 children=0\t"), std::string::npos) << lines[2];
  server.stop();
  fs::remove_all(dir);
}

// With --delay every answer waits on its connection: two requests sent
// together are answered one delay after the other.
TEST(DataserverProgram, DelayedAnswersWaitOneAfterTheOther) {
  std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  std::string port_file = dir + "/port";
  std::string log = dir + "/requests.log";
  Process server({DATASERVER, "--catalogue", DEFAULT_CATALOGUE, "--port-file", port_file, "--log", log, "--delay", "1"});
  ASSERT_TRUE(server.started());
  int port = read_port_file(port_file, 60);
  ASSERT_GT(port, 0);
  auto started = std::chrono::steady_clock::now();
  std::string reply = exchange(port,
                               "\n(SetAgent \"standard\" \"user\")\n(Get \"/world/world.crd\")\n"
                               "(Get \"/local/site.crd\")\n",
                               3);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n') >= 4, true) << reply;
  EXPECT_NE(reply.find("<Result> 4 ((coordinate (initial)))</Result>"), std::string::npos) << reply;
  // Two Gets at one second each need at least 2 s when they wait in turn. There is no upper bound,
  // because a busy machine can add any amount of time.
  EXPECT_GE(seconds, 2.0) << "two delayed answers came sooner than two delays";
  // Two connections at once: the second request begins while the first
  // waits, and the log counts both.
  std::thread other([&] { exchange(port, "\n(SetAgent \"standard\" \"a\")\n(Get \"/world/world.crd\")\n", 2); });
  // 300 ms gives the other connection time to begin its Get and is well short of that Get's
  // one-second wait, so the Get of user "b" should find two requests active.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string second = exchange(port, "\n(SetAgent \"standard\" \"b\")\n(Get \"/local/site.crd\")\n", 2);
  // The thread uses `port` by reference and a socket to the server, so it has to end before the
  // server is stopped and this scope is left.
  other.join();
  EXPECT_NE(second.find("<Result> 3 ((coordinate (initial)))</Result>"), std::string::npos) << second;
  std::ifstream in(log);
  bool overlapped = false;
  for (std::string line; std::getline(in, line);)
    if (line.find("\tuser=b\top=Get:data\tbatch=1\tactive=2\t") != std::string::npos) overlapped = true;
  EXPECT_TRUE(overlapped) << "the second connection's Get began while the first one's waited";
  server.stop();
  fs::remove_all(dir);
}

TEST(DataserverProgram, BadCommandLinesAndFoldersFailLoudly) {
  std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  struct row {
    std::vector<std::string> arguments;
    int status;
  };
  // Status 2 stands for a command line that is refused: a missing or unknown option, a missing
  // value, a port above 65535 or a delay outside its range. Status 1 stands for a well-formed
  // command line whose folder, log file or address cannot be used.
  const row rows[] = {
      {{DATASERVER}, 2},
      {{DATASERVER, "--catalogue"}, 2},
      {{DATASERVER, "--catalogue", DEFAULT_CATALOGUE, "--port", "70000"}, 2},
      {{DATASERVER, "--catalogue", DEFAULT_CATALOGUE, "--verbose"}, 2},
      {{DATASERVER, "--catalogue", DEFAULT_CATALOGUE, "--delay", "61"}, 2},
      {{DATASERVER, "--catalogue", DEFAULT_CATALOGUE, "--delay", "-1"}, 2},
      {{DATASERVER, "--catalogue", dir + "/missing"}, 1},
      {{DATASERVER, "--catalogue", DEFAULT_CATALOGUE, "--log", dir + "/missing/log"}, 1},
      {{DATASERVER, "--catalogue", DEFAULT_CATALOGUE, "--bind", "not-an-address"}, 1},
  };
  for (const row& r : rows) {
    Process p(r.arguments);
    ASSERT_TRUE(p.started());
    // A server that wrongly starts serving gives -1 after 60 s and fails the row; the destructor
    // of `p` then stops it.
    EXPECT_EQ(p.wait_exit(60), r.status) << r.arguments.back();
  }
  fs::remove_all(dir);
}

}  // namespace
