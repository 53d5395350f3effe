// qnp sessions against the stand-in data server process: the agent found
// by suffix, a catalogue file fetched, and a server stopped and started
// again mid-session: the request sent on the dead connection is sent again
// and answered by the new server.
#include "host/interp/interp.h"
#include "host/session/session_qnp.h"
#include "host/session/session_state.h"
#include "lang/builtin/support.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using interp_test::eval_text_value;
using interp_test::printed;

namespace {

bool in_task(const std::function<void()>& body, double limit = 120) {
  interp_test::start(true);
  return interp_test::in_task(body, limit);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The server writes a request's log line as it finishes the request,
// which may be just after its answer has reached the client: the log
// once it holds `what`, or as it is after five seconds.
std::string read_log_holding(const std::string& path, const std::string& what) {
  std::string text = read_file(path);
  for (int i = 0; i < 250 && text.find(what) == std::string::npos; ++i) {
    usleep(20000);
    text = read_file(path);
  }
  return text;
}

// The data server as a child process on a fixed port.
struct DataServer {
  pid_t pid = -1;
  std::string log;
  bool start(int port, const std::string& log_path) {
    log = log_path;
    // The server appends to its log: one left by an earlier process that
    // had the same id would be read as this server's.
    std::remove(log.c_str());
    pid = fork();
    if (pid == 0) {
      execl(DATASERVER_TOOL, DATASERVER_TOOL, "--catalogue", CATALOGUE_DIR, "--port", std::to_string(port).c_str(),
            "--log", log_path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready once the port takes connections.
    for (int i = 0; i < 100; ++i) {
      std::string probe = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " 2>/dev/null";
      if (std::system(("bash -c '" + probe + "'").c_str()) == 0) return true;
      usleep(50000);
    }
    return false;
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~DataServer() {
    stop();
    if (!log.empty()) std::remove(log.c_str());
  }
};

struct Request {
  url_t url{};
  qnp_request request;
  Request(qnisp_env* env, const std::string& url_text, const std::string& forms) {
    get_url2(&url, to_l_string(std_cm, url_text.c_str()));
    request.env = env;
    request.url = &url;
    request.method = LIT("Get");
    request.forms = eval_text_value(Env0, "(quote (" + forms + "))");
  }
  ~Request() { free_url(&url); }
};

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DataServer, FetchesACatalogueFileAndResendsAcrossARestart) {
  ASSERT_TRUE(in_task([] {
    int port = interp_test::free_port();
    ASSERT_GT(port, 0);
    std::string base = ::testing::TempDir() + "dataserver-" + std::to_string(getpid());
    DataServer first;
    ASSERT_TRUE(first.start(port, base + "-1.log"));
    qnisp_env* env = new_env(Env1);
    int id = open_session_qnp(1);
    std::string url = "qnp://127.0.0.1:" + std::to_string(port) + "/world/world.crd";
    Request meta(env, url, "(Get mode=\"meta\" \"/world/world.crd\")");
    std::string answer = printed(force(remote_session_qnp(id, meta.request)));
    EXPECT_NE(answer.find("meta"), std::string::npos) << answer;
    std::string log1 = read_log_holding(first.log, "agent=standard");
    EXPECT_EQ(count_of(log1, "op=GetPrefixMode"), 1) << log1;
    EXPECT_EQ(count_of(log1, "op=SetAgent"), 1) << log1;
    EXPECT_NE(log1.find("agent=standard"), std::string::npos) << log1;

    // The server goes away and comes back on the same port a second
    // later; the request goes out at once, on the dead connection, and is
    // sent again until the new server answers it.
    first.stop();
    DataServer second;
    std::atomic<bool> started{false};
    std::thread restart([&] {
      usleep(1000000);
      started = second.start(port, base + "-2.log");
    });
    Request again(env, url, "(List 1 2 3)");
    std::string answered = printed(force(remote_session_qnp(id, again.request)));
    restart.join();
    ASSERT_TRUE(started.load());
    EXPECT_EQ(answered, "(1 2 3)");
    std::string log2 = read_log_holding(second.log, "op=List");
    EXPECT_EQ(count_of(log2, "op=SetAgent"), 1) << log2;
    EXPECT_EQ(count_of(log2, "op=List"), 1) << log2;
    close_session_qnp(id);
    while (server_count() > 0) remove_server(server_list().front().get());
  }));
}

}  // namespace
