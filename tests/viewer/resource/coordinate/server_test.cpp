// Coordinate units and resources against the stand-in data server: two
// tasks asking for one coordinate system's unit make one meta request (the
// server's request log shows it), the base-unit script is fetched once,
// and a coordinate's qv-status lists its children's maps once they are
// loaded, the largest priority number first.
#include "tests/lang/eval/qn_eval_support.h"
#include "tests/support/runtime_harness.h"
#include "tests/viewer/resource/registry/registry_fixture.h"
#include "viewer/resource/coordinate/qv_coordinate.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/units/unit.h"

#include "runtime/scheduler/task.h"

#include <sys/prctl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A file that is missing or can't be opened gives an empty string, not an error. The port polling
// in the suite set-up relies on this: until the port file exists, atoi of "" is 0 and the loop
// tries again.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each byte becomes one l_char and a closing 0 is added, so this suits plain ASCII text only. The
// vector owns the text: data() of a temporary stays valid just to the end of the full expression
// that made it.
std::vector<l_char> ltext(const std::string& text) {
  std::vector<l_char> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// Null reads as an empty string, so a unit field that was not set fails its comparison instead of
// crashing the test.
std::string ascii(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// The log lines of one operation whose form names the path.
int log_count(const std::string& log, const std::string& op, const std::string& path) {
  int n = 0;
  std::istringstream lines(log);
  std::string line;
  // The tabs make the operation match as a whole, and the quote after the path makes it match up
  // to its end: a line for "/japan/jp-tm.crd.chi" does not count for "/japan/jp-tm.crd".
  while (std::getline(lines, line))
    if (line.find("\top=" + op + "\t") != std::string::npos && line.find(path + "\"") != std::string::npos) ++n;
  return n;
}

// The server, its port and its log are static and so shared by the suite. The log keeps growing,
// so a test's counts include the requests of tests that ran before it.
class CoordinateServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the server binary pid stays -1 and port 0; SetUp then skips each test and the
    // tear-down has nothing to stop.
    if (access(KELDAR_DATASERVER, X_OK) != 0) return;
    char dir_template[] = "/tmp/keldar-coordinate-server-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir = dir_template;
    std::string port_file = dir + "/port";
    log = dir + "/requests.log";
    pid = fork();
    if (pid == 0) {
      // The server goes with the test, even one the sanitizer stops.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execl(KELDAR_DATASERVER, KELDAR_DATASERVER, "--catalogue", KELDAR_CATALOGUE, "--port", "0", "--port-file",
            port_file.c_str(), "--log", log.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit keeps the child from running the test process's exit
      // handlers or flushing its copied output buffers.
      _exit(127);
    }
    // At most 100 tries 100 ms apart, about ten seconds. If the port never appears it stays 0 and
    // SetUp fails the test.
    for (int i = 0; i < 100 && port <= 0; ++i) {
      port = std::atoi(read_text(port_file).c_str());
      if (port <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    keldar_test::RuntimeHarness::get_real_clock();
    registry_test::start();
  }
  static void TearDownTestSuite() {
    // The guard matters: kill with the initial -1 would signal every process this user may signal.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  void SetUp() override {
    if (access(KELDAR_DATASERVER, X_OK) != 0) GTEST_SKIP() << "no data server built at " << KELDAR_DATASERVER;
    ASSERT_GT(port, 0) << "the data server did not start";
  }
  static std::string url(const std::string& path) { return "qnp://127.0.0.1:" + std::to_string(port) + path; }
  static bool run(const std::function<void()>& body) {
    return keldar_test::RuntimeHarness::get_real_clock().run_task(body, 3, keldar_test::seconds(120));
  }
  static inline std::string dir, log;
  static inline pid_t pid = -1;
  static inline int port = 0;
};

struct Asker {
  std::vector<l_char> url;
  c_unit unit{};
  bool done = false;
};
// done is set last, so whoever sees it true can read the finished unit.
void ask(void* argument) {
  auto* asker = static_cast<Asker*>(argument);
  setup_c_unit(&asker->unit, -1, asker->url.data(), nullptr);
  asker->done = true;
}

TEST_F(CoordinateServer, TwoTasksAskingForOneUnitMakeOneMetaRequest) {
  Asker first{ltext(url("/world/world.crd"))}, second{ltext(url("/world/world.crd"))};
  ASSERT_TRUE(run([&] {
    create_task(&ask, &first, 3, "unit-first");
    create_task(&ask, &second, 3, "unit-second");
    // The tasks hold pointers to this test's locals, so the body waits for both of them.
    for (int i = 0; i < 600 && !(first.done && second.done); ++i) sleep_sec(1);
  }));
  ASSERT_TRUE(first.done && second.done);
  std::string requests = read_text(log);
  std::printf("request log:\n%s", requests.c_str());
  EXPECT_EQ(log_count(requests, "Get:meta", "/world/world.crd"), 1) << requests;
  EXPECT_EQ(log_count(requests, "Get:data", "/units/degree.bu"), 1) << requests;
  for (Asker* a : {&first, &second}) {
    EXPECT_EQ(ascii(a->unit.base_url), url("/units/degree.bu"));
    EXPECT_EQ(ascii(a->unit.unit), "deg");
    ASSERT_NE(a->unit.unit_env, nullptr);
    // On the second pass this shows that both units share one environment, not equal copies.
    EXPECT_EQ(a->unit.unit_env, first.unit.unit_env);
  }
  // One degree of the catalogue's unit script in metres.
  int status = 0;
  double metres = conv_unit(&status, first.unit.unit_env, 1, ltext("deg").data(), ltext("m").data());
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(metres, 111319.49, 0.01);
  // Freed only now, since the conversion above still used the first unit's environment.
  free_c_unit(&first.unit);
  free_c_unit(&second.unit);
}

TEST_F(CoordinateServer, AStatusListsTheChildrensMapsOnceLoaded) {
  std::string status;
  int japan_rid = 0;
  ASSERT_TRUE(run([&] {
    url_t japan_url{};
    get_url2(&japan_url, ltext(url("/japan/jp-tm.crd")).data());
    resource_entry* japan = load_resource(-1, &japan_url, 0);
    free_url(&japan_url);
    ASSERT_NE(japan, nullptr);
    japan_rid = japan->rid;
    // The children index comes with the extension load.
    if ((japan->flags & kEntryExtensionDone) == 0) lr_extend(japan, nullptr);
    // lr_extend can return before the extension is finished, so the flag is polled, for at most 60
    // sleeps.
    for (int i = 0; i < 60 && (japan->flags & kEntryExtensionDone) == 0; ++i) sleep_sec(1);
    // The maps from the world and the site, and the plane's own
    // shorelines through its identity map.
    EXPECT_EQ(c_link_count(&japan->coordinate.children), 3);
    for (const char* source : {"/world/world.crd", "/local/site.crd", "/japan/coast.vct"})
      EXPECT_NE(get_map_between(ltext(url(source)).data(), ltext(url("/japan/jp-tm.crd")).data()), nullptr) << source;
  }));
  char rid[16];
  // Rid 26, for example, becomes "0x1a"; eight hex digits with prefix and terminator take 11 of
  // the 16 bytes.
  std::snprintf(rid, sizeof rid, "0x%x", static_cast<unsigned>(japan_rid));
  status = eval_test::run(std::string("([qv-resource rid=\"") + rid + "\"] (qv-status))");
  std::printf("qv-status of %s:\n%s\n", url("/japan/jp-tm.crd").c_str(), status.c_str());
  std::size_t children = status.find("(children ");
  ASSERT_NE(children, std::string::npos) << status;
  // Searching from the children list on keeps a map name earlier in the status from matching.
  std::size_t site = status.find("site_jp-tm.map", children);
  std::size_t world = status.find("world_jp-tm.map", children);
  // Both must be found before they are compared: npos is the largest size_t, so a missing world
  // map would pass as coming after the site's.
  ASSERT_NE(site, std::string::npos) << status;
  ASSERT_NE(world, std::string::npos) << status;
  EXPECT_LT(site, world) << "dp 2 comes before dp 1";
  EXPECT_NE(status.find("(entry-URI \"" + url("/japan/jp-tm.crd") + "\")"), std::string::npos);
  EXPECT_NE(status.find("(initial-status \"idle\")"), std::string::npos) << status;
  std::string requests = read_text(log);
  // The index was asked for once, inside the extension's batch.
  EXPECT_EQ(log_count(requests, "List", "/japan/jp-tm.crd.chi"), 1) << requests;
}

}  // namespace
