// Tracing of the version 2 transport: off unless a file is set; then one
// line per transfer with its length, the version lines and the probe's,
// in a file of mode 0600, and never the bytes sent or the cookie.
#include "host/interp/interp.h"
#include "host/proxy.h"
#include "host/qnohttp/client_v2.h"
#include "host/qnohttp/server.h"
#include "host/qnohttp/trace.h"
#include "host/session/session_qnp.h"
#include "host/session/session_state.h"
#include "lang/builtin/support.h"
#include "tests/host/interp/interp_support.h"
#include "tests/host/session/fake_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

using interp_test::eval_text_value;
using interp_test::printed;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string temp_path(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/keldar-trace-" + std::to_string(getpid()) + "-" + name;
}

TEST(QoHTrace, OffUnlessAFileIsSet) {
  unsetenv(kQNoHTTPTraceVariable);
  EXPECT_FALSE(qnohttp_tracing());
  test_print(">1>", "abc", 3);  // nowhere to go, and no standard output
}

TEST(QoHTrace, TheFileIsPrivateAndNoLinkIsFollowed) {
  std::string path = temp_path("mode");
  std::string link = temp_path("link");
  {
    std::ofstream made(path);
  }
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(set_qnohttp_trace_file(path.c_str()));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  test_print("<<", "secret payload", 14);
  EXPECT_EQ(read_file(path), "<< >> 14 bytes\n\n");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(set_qnohttp_trace_file(link.c_str()));
  EXPECT_FALSE(qnohttp_tracing());
  EXPECT_TRUE(set_qnohttp_trace_file(nullptr));
  unlink(link.c_str());
  unlink(path.c_str());
}

// A qnp session over version 2 with the trace on: the probe, the version
// lines and the transfers are traced by length; the marker text of the
// request and the cookie are nowhere in the file.
TEST(QoHTrace, AVersion2SessionIsTracedByLengthOnly) {
  std::string path = temp_path("session");
  unlink(path.c_str());
  ASSERT_TRUE(set_qnohttp_trace_file(path.c_str()));
  interp_test::start(true);
  ASSERT_TRUE(interp_test::in_task(
      [] {
        fake_server::record().clear();
        int listener_id = 0;
        int port = fake_server::open(&listener_id);
        ASSERT_GT(port, 0);
        set_proxy(kQNoHTTP, nullptr, 0);
        qnisp_env* env = new_env(Env1);
        int id = open_session_qnp(1);
        url_t url{};
        std::string text = "qnp://127.1:" + std::to_string(port) + "/world/";
        get_url2(&url, to_l_string(std_cm, text.c_str()));
        qnp_request request;
        request.env = env;
        request.url = &url;
        request.agent = LIT("coord");
        request.method = LIT("Get");
        request.forms = eval_text_value(Env0, "(quote ((quote \"marker-7f3a-in-the-payload\")))");
        EXPECT_NE(printed(force(remote_session_qnp(id, request))).find("marker-7f3a-in-the-payload"), std::string::npos);
        EXPECT_EQ(QNoHTTP_server_version("127.1", static_cast<std::uint16_t>(port)), 2);
        close_session_qnp(id);
        free_url(&url);
        set_proxy(kNoProxy, nullptr, 0);
        while (server_count() > 0) remove_server(server_list().front().get());
        close_interpreter(static_cast<std::uint32_t>(listener_id));
      },
      120));
  set_qnohttp_trace_file(nullptr);
  std::string trace = read_file(path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(trace.find("===================VERSION 127.1(0):"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" -> 0\n   **** RETRY\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" -> 2\n"), std::string::npos) << trace;
  // Uploads are traced by their upload number, which depends on how many
  // upload connections the transfer took.
  EXPECT_TRUE(std::regex_search(trace, std::regex(">[0-9]+> >> [0-9]+ bytes"))) << trace;
  EXPECT_NE(trace.find("<< >> "), std::string::npos) << trace;
  EXPECT_EQ(trace.find("marker-7f3a"), std::string::npos) << "payload bytes in the trace";
  EXPECT_EQ(trace.find("SetAgent"), std::string::npos) << "payload bytes in the trace";
  // Every line is a version line, a probe line, or a length.
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    bool known = line.rfind("===================VERSION ", 0) == 0 || line.rfind("   **** ", 0) == 0 ||
                 line.find(" >> ") != std::string::npos;
    EXPECT_TRUE(known) << line;
    if (line.find(" >> ") != std::string::npos) {
      EXPECT_NE(line.find(" bytes"), std::string::npos) << line;
    }
  }
  unlink(path.c_str());
}

}  // namespace
