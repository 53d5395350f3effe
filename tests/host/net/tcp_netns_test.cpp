// A host that does not answer, made inside a private network namespace
// (loopback only) with a firewall rule that drops the connection requests
// to one port: the connect times out with 60 after the shortened limit, the
// next attempt is refused at once by the blacklist, and once the rule is
// gone the background probe frees the host. Needs root, ip and nft; skips
// where they are missing. The whole process enters the namespace, so these
// tests have a binary of their own.
#include "host/tcp.h"

#include "platform/clock.h"
#include "runtime/net/blacklist.h"
#include "runtime/syscall/u_errno.h"
#include "tests/support/runtime_harness.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "tests/host/net/loopback.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace keldar_test {
namespace {

constexpr std::uint16_t kDroppedPort = 5999;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class SilentHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) {
      skip_reason_ = "needs root to make a network namespace";
      return;
    }
    if (!run("command -v ip") || !run("command -v nft")) {
      skip_reason_ = "needs ip (iproute2) and nft (nftables)";
      return;
    }
    namespace_ = "keldar-test-" + std::to_string(getpid());
    if (!run("ip netns add " + namespace_)) {
      skip_reason_ = "cannot make a network namespace";
      namespace_.clear();
      return;
    }
    int fd = open(("/run/netns/" + namespace_).c_str(), O_RDONLY | O_CLOEXEC);
    bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
    if (!entered || !in_namespace("ip link set lo up")) {
      skip_reason_ = "cannot enter the network namespace";
      return;
    }
    // Everything from here on, the runtime included, lives in the namespace.
    RuntimeHarness::get_real_clock();
  }

  static void TearDownTestSuite() {
    if (!namespace_.empty()) run("ip netns del " + namespace_);
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
  }

  static bool in_namespace(const std::string& command) { return run("ip netns exec " + namespace_ + " " + command); }

  static bool drop_requests_to(std::uint16_t port) {
    return in_namespace("nft add table inet keldar_test") &&
           in_namespace("nft add chain inet keldar_test input '{ type filter hook input priority 0; }'") &&
           in_namespace("nft add rule inet keldar_test input tcp dport " + std::to_string(port) + " drop");
  }
  static bool stop_dropping() { return in_namespace("nft delete table inet keldar_test"); }

  RuntimeHarness& harness() { return RuntimeHarness::get_real_clock(); }

  static std::string skip_reason_;
  static std::string namespace_;
};

std::string SilentHost::skip_reason_;
std::string SilentHost::namespace_;

int connect_slot_state() {
  bl_address_key key{0, kLoopback};
  return bl_slot_state(&key, sizeof key, BL_SLOT_CONNECT);
}

TEST_F(SilentHost, TimesOutThenIsRefusedAtOnceUntilTheProbeFreesIt) {
  ASSERT_TRUE(drop_requests_to(kDroppedPort));
  tcp_connect_limit_ms = 1500;

  int error = 0;
  platform::Nanos took = 0;
  ASSERT_TRUE(harness().run_task([&] {
    platform::Nanos start = platform::now_nanos();
    EXPECT_EQ(bl_connect_endpoint(&error, nullptr, kLoopback, kDroppedPort, nullptr, nullptr), nullptr);
    took = platform::now_nanos() - start;
  }));
  EXPECT_EQ(error, U_ETIMEDOUT);
  EXPECT_GE(took, seconds(1.4));
  EXPECT_LT(took, seconds(5));

  // Refused by the blacklist without a connect: at once, error untouched.
  int refused_error = 12345;
  ASSERT_TRUE(harness().run_task([&] {
    EXPECT_EQ(connect_slot_state(), BL_STATE_REFUSED);
    platform::Nanos start = platform::now_nanos();
    EXPECT_EQ(bl_connect_endpoint(&refused_error, nullptr, kLoopback, kDroppedPort, nullptr, nullptr), nullptr);
    took = platform::now_nanos() - start;
  }));
  EXPECT_EQ(refused_error, 12345);
  EXPECT_LT(took, seconds(0.1));

  // Without the rule the probe's connect is refused (61), which frees the
  // host; the next caller connects for real.
  ASSERT_TRUE(stop_dropping());
  ASSERT_TRUE(harness().run_until([&] { return connect_slot_state() == BL_FREE; }, seconds(15)));
  int real_error = 0;
  ASSERT_TRUE(harness().run_task([&] {
    EXPECT_EQ(bl_connect_endpoint(&real_error, nullptr, kLoopback, kDroppedPort, nullptr, nullptr), nullptr);
  }));
  EXPECT_EQ(real_error, U_ECONNREFUSED);
}

TEST_F(SilentHost, ConnectWithoutBlacklistTimesOutEveryTime) {
  ASSERT_TRUE(drop_requests_to(kDroppedPort + 1));
  tcp_connect_limit_ms = 500;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int error = 0;
    ASSERT_TRUE(harness().run_task([&] {
      EXPECT_EQ(tcp_connect(&error, nullptr, kLoopback, kDroppedPort + 1, nullptr, nullptr), nullptr);
    }));
    EXPECT_EQ(error, U_ETIMEDOUT);
  }
  ASSERT_TRUE(stop_dropping());
}

}  // namespace
}  // namespace keldar_test
