// The resolver over the system's name service (files, then DNS), on the
// real clock: names resolve as getent shows them, and an unknown name
// fails twice for a single look-up on the worker thread.
#include "runtime/net/resolver.h"

#include "runtime/net/host_lookup.h"
#include "runtime/net/netutils.h"
#include "tests/support/runtime_harness.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace keldar_test {
namespace {

// The first IPv4 address that `getent ahostsv4 name` prints, or empty.
std::string getent_address(const std::string& name) {
  std::string command = "getent ahostsv4 '" + name + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[512];
  std::string address;
  if (std::fgets(line, sizeof line, pipe) != nullptr) std::istringstream(line) >> address;
  pclose(pipe);
  return address;
}

// The names getent gives for an address (`getent hosts address`).
std::string getent_names(const std::string& address) {
  std::string command = "getent hosts " + address;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[512];
  std::string text;
  if (std::fgets(line, sizeof line, pipe) != nullptr) text = line;
  pclose(pipe);
  return text;
}

std::string dotted(const host_addr& address) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, address.address, text, sizeof text);
  return text;
}

class SystemResolver : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeHarness::get_real_clock();
  }
  host_entry* lookup(const char* name) {
    host_entry* entry = nullptr;
    EXPECT_TRUE(RuntimeHarness::get_real_clock().run_task([&] { entry = r_gethostbyname(name); }));
    return entry;
  }
};

TEST_F(SystemResolver, NamesResolveAsGetentShowsThem) {
  char own[256] = {};
  gethostname(own, sizeof own - 1);
  for (std::string name : {std::string("localhost"), std::string(own)}) {
    SCOPED_TRACE(name);
    std::string expected = getent_address(name);
    if (expected.empty()) {
      EXPECT_EQ(lookup(name.c_str()), nullptr);
      continue;
    }
    host_entry* entry = lookup(name.c_str());
    ASSERT_NE(entry, nullptr);
    ASSERT_GE(entry->addr_count, 1);
    EXPECT_EQ(dotted(entry->addrs[0]), expected);
    EXPECT_TRUE(host_entry_has_name(entry, name.c_str()));
    host_entry_release(entry);
  }
}

TEST_F(SystemResolver, UnknownNameFailsTwiceForOneLookup) {
  std::uint64_t before = host_lookup_worker_calls();
  EXPECT_EQ(lookup("keldar-unknown.invalid"), nullptr);
  EXPECT_EQ(lookup("keldar-unknown.invalid"), nullptr);
  EXPECT_EQ(host_lookup_worker_calls() - before, 1u);
}

TEST_F(SystemResolver, LocalHostNameIsTheNameOf127001) {
  char buffer[128];
  std::memset(buffer, 'x', sizeof buffer);
  bool done = false;
  ASSERT_TRUE(RuntimeHarness::get_real_clock().run_task([&] {
    get_localhostname(buffer);
    done = true;
  }));
  ASSERT_TRUE(done);
  std::size_t length = std::strlen(buffer);
  EXPECT_LT(length, 100u);
  EXPECT_EQ(buffer[101], 'x');  // nothing written past 100 bytes
  std::istringstream names(getent_names("127.0.0.1"));
  std::string address, first;
  names >> address >> first;
  if (!first.empty()) {
    EXPECT_EQ(std::string(buffer), first);
  }
  EXPECT_EQ(get_localhostip(), 0x7f000001u);
  EXPECT_EQ(get_localdomainname(), nullptr);
}

}  // namespace
}  // namespace keldar_test
