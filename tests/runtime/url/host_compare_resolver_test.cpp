// Host comparisons through the real resolver task and the system's name
// service (the default services), on the real clock.
#include "runtime/net/resolver.h"
#include "runtime/url/host_compare.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

class HostCompareResolver : public testing::Test {
 protected:
  // The harness's base stage starts the blacklist and the resolver.
  static void SetUpTestSuite() { RuntimeHarness::get_real_clock(); }
  static void run(std::function<void()> body) {
    ASSERT_TRUE(RuntimeHarness::get_real_clock().run_task(std::move(body), 3, seconds(60)));
  }
};

TEST_F(HostCompareResolver, NamesAndAddressesMeetThroughTheResolver) {
  run([] {
    host_addr none;
    getHA_v4(&none, 0);
    host_addr loopback;
    getHA_v4(&loopback, 0x7F000001);
    host_addr other;
    getHA_v4(&other, 0x0A0A0A0A);
    EXPECT_EQ(hostcmp("localhost", &none, "127.0.0.1", &none), 0);
    EXPECT_EQ(hostcmp("localhost", &none, nullptr, &loopback), 0);
    EXPECT_EQ(hostcmp("localhost", &none, nullptr, &other), 1);
    EXPECT_EQ(hostcmp("no-such-host.invalid", &none, "localhost", &none), -1);
    EXPECT_EQ(hostcmp(nullptr, &loopback, "no-such-host.invalid", &none), -1);
  });
}

}  // namespace
}  // namespace keldar_test
