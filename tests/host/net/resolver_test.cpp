// The resolver on the virtual clock over a name service of the test's
// making: the cache, cached failures, ageing, entries held by callers and
// the turns that keep a slow look-up from holding up new ones.
#include "runtime/net/resolver.h"

#include "platform/clock.h"
#include "runtime/net/host_lookup.h"
#include "runtime/net/netutils.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace keldar_test {
namespace {

// One finished call of the fake by-name service. Both times are whole seconds of the virtual
// clock, so tests can tell whether two calls overlapped.
struct Lookup {
  std::string name;
  std::uint32_t start;
  std::uint32_t end;
};

// The test's name service: names, their addresses and how long each
// look-up takes (on the virtual clock).
struct FakeNameService {
  // Nothing here empties this state between tests, so tests use names and addresses of their own
  // and compare counts before and after a step.
  std::map<std::string, std::uint32_t> addresses;
  std::map<std::string, int> seconds;
  std::vector<Lookup> by_name;
  std::vector<std::uint32_t> by_addr;
} service;

bool fake_by_name(const char* name, std::uint32_t* ip) {
  Lookup lookup{name, platform::mono_seconds(), 0};
  auto slow = service.seconds.find(name);
  // Sleeping parks just the calling task, so other tasks go on asking the resolver while this call
  // is pending.
  if (slow != service.seconds.end()) sleep_sec(slow->second);
  lookup.end = platform::mono_seconds();
  // Recorded after the sleep, so the list is in order of completion, not of start: a 3-second call
  // begun at 0 lands behind a quick one begun and ended at 1.
  service.by_name.push_back(lookup);
  auto found = service.addresses.find(name);
  if (found == service.addresses.end()) return false;
  *ip = found->second;
  return true;
}

bool fake_by_addr(std::uint32_t ip, char* name, std::size_t size) {
  service.by_addr.push_back(ip);
  // The map is walked in name order, so when names share an address the alphabetically first one
  // is the answer.
  for (const auto& [each, address] : service.addresses) {
    if (address == ip) {
      std::snprintf(name, size, "%s", each.c_str());
      return true;
    }
  }
  return false;
}

// The backend is installed by pointer, so the table has to outlive each test that uses it; at
// namespace scope it does.
const host_lookup_backend kFakeBackend{fake_by_name, fake_by_addr};

int name_lookups(const std::string& name) {
  int count = 0;
  for (const Lookup& lookup : service.by_name) count += lookup.name == name;
  return count;
}

class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeHarness::get();
    set_host_lookup_backend(&kFakeBackend);
  }
  void TearDown() override { set_host_lookup_backend(nullptr); }
  RuntimeHarness& harness() { return RuntimeHarness::get(); }

  // Runs a look-up on a task; the caller releases the entry.
  host_entry* lookup(const char* name) {
    // Starts as null, so a task that never ran reads as a failed look-up. The check is an EXPECT
    // because ASSERT macros cannot be used in a function that returns a value.
    host_entry* entry = nullptr;
    EXPECT_TRUE(harness().run_task([&] { entry = r_gethostbyname(name); }));
    return entry;
  }
};

TEST_F(Resolver, SecondLookupIsAnsweredFromTheCache) {
  service.addresses["twice.test"] = 0x0a000101;
  host_entry* first = lookup("twice.test");
  ASSERT_NE(first, nullptr);
  // Taken after the first look-up, so any increase below could come from the second one alone.
  unsigned task_lookups = resolver_task_lookups();
  host_entry* second = lookup("twice.test");
  // Both calls return the same object, yet each took a reference of its own, hence the two
  // releases at the end.
  EXPECT_EQ(second, first);
  EXPECT_EQ(resolver_task_lookups(), task_lookups);
  EXPECT_EQ(name_lookups("twice.test"), 1);
  EXPECT_STREQ(first->name, "twice.test");
  ASSERT_EQ(first->addr_count, 1);
  EXPECT_EQ(ha_to_ipv4(first->addrs[0]), 0x0a000101u);
  host_entry_release(first);
  host_entry_release(second);
}

TEST_F(Resolver, FailedLookupIsCachedForTheHour) {
  EXPECT_EQ(lookup("missing.test"), nullptr);
  unsigned task_lookups = resolver_task_lookups();
  // Half an hour is inside the failure's lifetime. The later wait brings the total to 1800 + 7200
  // = 9000 s, past the hour of life plus up to another hour until a pass removes it.
  harness().run_for(seconds(1800));
  EXPECT_EQ(lookup("missing.test"), nullptr);
  EXPECT_EQ(resolver_task_lookups(), task_lookups);
  // After the hour (and the next hourly pass) the name is asked again.
  harness().run_for(seconds(2 * 3600));
  EXPECT_EQ(lookup("missing.test"), nullptr);
  EXPECT_EQ(resolver_task_lookups(), task_lookups + 1);
}

TEST_F(Resolver, EntriesAgeOutButLoghostStays) {
  service.addresses["ageing.test"] = 0x0a000201;
  service.addresses["loghost"] = 0x0a000202;
  host_entry_release(lookup("ageing.test"));
  host_entry* loghost = lookup("loghost");
  ASSERT_NE(loghost, nullptr);
  EXPECT_NE(loghost->flags & HE_KEEP, 0u);
  host_entry_release(loghost);
  unsigned task_lookups = resolver_task_lookups();
  // One hour to age, up to one more until the hourly pass, and 10 s to spare.
  harness().run_for(seconds(2 * 3600 + 10));
  // Checked before the aged name, whose own look-up raises the counter and would hide one made for
  // loghost.
  host_entry_release(lookup("loghost"));
  EXPECT_EQ(resolver_task_lookups(), task_lookups);
  host_entry_release(lookup("ageing.test"));
  EXPECT_EQ(resolver_task_lookups(), task_lookups + 1);
}

TEST_F(Resolver, AddressLookupFindsTheEntryOfANameLookup) {
  service.addresses["forward.test"] = 0x0a000301;
  host_entry* by_name = lookup("forward.test");
  unsigned task_lookups = resolver_task_lookups();
  host_entry* by_address = nullptr;
  ASSERT_TRUE(harness().run_task([&] { by_address = r_gethostbyaddr(ha_from_ipv4(0x0a000301)); }));
  EXPECT_EQ(by_address, by_name);
  EXPECT_EQ(resolver_task_lookups(), task_lookups);
  host_entry_release(by_name);
  host_entry_release(by_address);
  // An address nobody looked up goes to the name service.
  service.addresses["reverse.test"] = 0x0a000302;
  ASSERT_TRUE(harness().run_task([&] { by_address = r_gethostbyaddr(ha_from_ipv4(0x0a000302)); }));
  ASSERT_NE(by_address, nullptr);
  EXPECT_STREQ(by_address->name, "reverse.test");
  host_entry_release(by_address);
}

TEST_F(Resolver, SecondNameOfAnAddressGetsTheFirstNamesEntry) {
  service.addresses["first-name.test"] = 0x0a000401;
  service.addresses["second-name.test"] = 0x0a000401;
  host_entry_release(lookup("first-name.test"));
  host_entry* second = lookup("second-name.test");
  ASSERT_NE(second, nullptr);
  // The entry keeps the name it was created under; the second name is added to it instead of
  // getting an entry of its own.
  EXPECT_STREQ(second->name, "first-name.test");
  EXPECT_TRUE(host_entry_has_name(second, "second-name.test"));
  host_entry_release(second);
  // Both names are cache hits from now on.
  unsigned task_lookups = resolver_task_lookups();
  host_entry_release(lookup("second-name.test"));
  host_entry_release(lookup("first-name.test"));
  EXPECT_EQ(resolver_task_lookups(), task_lookups);
}

TEST_F(Resolver, AHeldEntryOutlivesItsRemovalFromTheCache) {
  service.addresses["held.test"] = 0x0a000501;
  host_entry* held = lookup("held.test");
  ASSERT_NE(held, nullptr);
  // Ageing removes it, and well over a hundred other entries come and go.
  harness().run_for(seconds(2 * 3600 + 10));
  for (int i = 0; i < 120; ++i) {
    std::string name = "churn" + std::to_string(i) + ".test";
    service.addresses[name] = 0x0b000000u + static_cast<std::uint32_t>(i);
    host_entry_release(lookup(name.c_str()));
  }
  harness().run_for(seconds(2 * 3600 + 10));
  // The one reference left is the test's own; the cache has given up its share, and the contents
  // must still be intact.
  EXPECT_EQ(held->references, 1);
  EXPECT_STREQ(held->name, "held.test");
  EXPECT_EQ(ha_to_ipv4(held->addrs[0]), 0x0a000501u);
  host_entry_release(held);
}

TEST_F(Resolver, SlowLookupGivesWayToANewOne) {
  service.addresses["slow.test"] = 0x0a000601;
  service.addresses["quick.test"] = 0x0a000602;
  service.seconds["slow.test"] = 3;
  std::uint32_t start = platform::mono_seconds();
  // Zero means not finished yet, which works because neither caller can finish before second 1.
  std::uint32_t slow_done = 0, quick_done = 0;
  host_entry* slow = nullptr;
  host_entry* quick = nullptr;
  testing::internal::CaptureStderr();
  spawn("slow_caller", 3, [&] {
    slow = r_gethostbyname("slow.test");
    slow_done = platform::mono_seconds() - start;
  });
  spawn("quick_caller", 3, [&] {
    // Lets the slow request get under way first, so the quick one arrives at second 1, in the
    // middle of its 3-second sleep.
    sleep_sec(1);
    quick = r_gethostbyname("quick.test");
    quick_done = platform::mono_seconds() - start;
  });
  bool finished = harness().run_until([&] { return slow_done != 0 && quick_done != 0; }, seconds(60));
  // Fetched before the first ASSERT, which may return early and would leave standard error
  // captured.
  std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  ASSERT_NE(slow, nullptr);
  ASSERT_NE(quick, nullptr);
  // The slow caller's look-up came back at 3 s; the quick one was admitted
  // only then, and the slow caller asked once more after it.
  // (Earlier failures may be probed meanwhile: only these two names count.)
  std::vector<Lookup> asked;
  for (const Lookup& each : service.by_name) {
    if (each.name == "slow.test" || each.name == "quick.test") asked.push_back(each);
  }
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].name, "slow.test");
  EXPECT_EQ(asked[1].name, "quick.test");
  EXPECT_EQ(asked[2].name, "slow.test");
  // Proves the wait: had the quick call run at second 1, it would have started before the slow one
  // ended at 3, and would also stand first in the list.
  EXPECT_GE(asked[1].start, asked[0].end);
  // The slow name's second call sleeps another 3 s, so its caller finishes around second 6, the
  // quick one around 3.
  EXPECT_LT(quick_done, slow_done);
  std::size_t notices = 0;
  for (std::size_t at = printed.find("aboat_resolve_request\n"); at != std::string::npos;
       at = printed.find("aboat_resolve_request\n", at + 1))
    ++notices;
  EXPECT_GE(notices, 1u);
  host_entry_release(slow);
  host_entry_release(quick);
}

TEST(HostAddr, ComparesKindLengthAndUsedBytes) {
  host_addr a = ha_from_ipv4(0x7f000001);
  host_addr b = a;
  b.address[10] = 9;  // beyond the used length
  EXPECT_EQ(cmp_HA(a, b), 0);
  // Starting again from a copy keeps each check down to a single differing field.
  b = a;
  b.address[3] = 2;
  EXPECT_EQ(cmp_HA(a, b), -1);
  b = a;
  b.kind = 0;
  EXPECT_EQ(cmp_HA(a, b), -1);
  // The address bytes are stored highest first, so 0x7f000001 has 127 at index 0 and 1 at index 3.
  EXPECT_EQ(a.address[0], 127);
  EXPECT_EQ(ha_to_ipv4(a), 0x7f000001u);
}

}  // namespace
}  // namespace keldar_test
