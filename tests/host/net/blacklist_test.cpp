// The connection blacklist on the virtual clock: refusal, one attempt at a
// time, the probes' back-off and its end after two days.
#include "runtime/net/blacklist.h"

#include "platform/clock.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace keldar_test {
namespace {

// A host whose attempts and probes answer what the test says, noting when.
struct FakeHost {
  // A zero answer means success, BL_REFUSED a refusal. Both default to refusal, so a test sets
  // just the side it wants to succeed.
  int attempt_answer = BL_REFUSED;
  int retry_answer = BL_REFUSED;
  int attempt_seconds = 0;  // how long an attempt takes
  std::vector<std::uint32_t> attempts;
  std::vector<std::uint32_t> retries;
};

// Carries the fake host behind the bl_request base, so the callback, handed a base pointer, can
// cast back and reach it.
struct fake_request : bl_request {
  FakeHost* host;
};

// A probe is called with a null request, so its host cannot come from there and has to be found
// through this global.
FakeHost* probed_host = nullptr;  // the host the retries of a test belong to

// Notes the time before sleeping, so attempts holds start times and not end times.
int fake_attempt(bl_entry*, bl_request* request) {
  FakeHost* host = static_cast<fake_request*>(request)->host;
  host->attempts.push_back(platform::mono_seconds());
  if (host->attempt_seconds > 0) sleep_sec(host->attempt_seconds);
  return host->attempt_answer;
}

// Between tests probed_host is null; a late probe then gets 0, the answer that frees its host, and
// touches no dead fixture.
int fake_retry(bl_entry*, bl_request* request) {
  EXPECT_EQ(request, nullptr);
  if (probed_host == nullptr) return 0;
  probed_host->retries.push_back(platform::mono_seconds());
  return probed_host->retry_answer;
}

// The key length counts the terminating zero, so "abc" goes in with length 4. The request sits on
// the stack and lasts just for the bl_do call.
int attempt(const std::string& key, FakeHost& host, int slot = BL_SLOT_CONNECT) {
  fake_request request{};
  request.key = key.c_str();
  request.key_length = static_cast<std::int32_t>(key.size() + 1);
  request.slot = slot;
  request.retry = fake_retry;
  request.attempt = fake_attempt;
  request.host = &host;
  return bl_do(&request);
}

// Must pass the same length as attempt(), size() + 1, because keys of different length compare as
// different.
int state_of(const std::string& key, int slot = BL_SLOT_CONNECT) {
  return bl_slot_state(key.c_str(), static_cast<std::int32_t>(key.size() + 1), slot);
}

// The harness and the blacklist outlive each test, so every test uses a host name of its own and
// entry counts are compared with an earlier count, not with zero.
class Blacklist : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeHarness::get();
    probed_host = &host;
  }
  // Whatever a test left refused is freed by its next probe.
  void TearDown() override {
    if (probed_host != nullptr) probed_host->retry_answer = 0;
    // Three seconds reach the probes still coming a second or so apart. The pointer is cleared
    // afterwards, as host dies with the fixture.
    harness().run_for(seconds(3));
    probed_host = nullptr;
  }
  RuntimeHarness& harness() { return RuntimeHarness::get(); }

  FakeHost host;  // the host each test attempts and probes
};

TEST_F(Blacklist, RefusedHostIsRefusedAtOnceWithoutAttempt) {
  ASSERT_TRUE(harness().run_task([&] {
    EXPECT_EQ(attempt("refused.example", host), BL_REFUSED);
    EXPECT_EQ(state_of("refused.example"), BL_STATE_REFUSED);
    std::uint32_t before = platform::mono_seconds();
    EXPECT_EQ(attempt("refused.example", host), BL_REFUSED);
    // An unchanged clock shows that the second call returned without waiting.
    EXPECT_EQ(platform::mono_seconds(), before);
  }));
  EXPECT_EQ(host.attempts.size(), 1u);
  // The other kind of attempt for the same host is not refused.
  FakeHost lookups;
  // A separate FakeHost keeps the lookup's count apart from the connect attempts.
  lookups.attempt_answer = 0;
  ASSERT_TRUE(harness().run_task([&] { EXPECT_EQ(attempt("refused.example", lookups, BL_SLOT_LOOKUP), 0); }));
  EXPECT_EQ(lookups.attempts.size(), 1u);
}

TEST_F(Blacklist, AnsweringHostIsNotRefusedAndItsEntryGoes) {
  host.attempt_answer = 0;
  int entries_before = 0;
  ASSERT_TRUE(harness().run_task([&] {
    entries_before = bl_entry_count();
    EXPECT_EQ(attempt("fine.example", host), 0);
    EXPECT_EQ(attempt("fine.example", host), 0);
    // Gives the blacklist time to drop the entry, which need not be gone the moment bl_do returns.
    sleep_sec(2);
    EXPECT_EQ(bl_entry_count(), entries_before);
  }));
  EXPECT_EQ(host.attempts.size(), 2u);
}

// The first task attempts from second 0 to 5. The second arrives at second 1, finds the attempt
// running, waits, and takes over its refusal at second 5 without an attempt of its own.
TEST_F(Blacklist, SecondCallerWaitsForTheRunningAttemptThenIsRefused) {
  host.attempt_seconds = 5;
  std::vector<std::pair<std::string, std::uint32_t>> ends;
  std::uint32_t start = platform::mono_seconds();
  bool first_done = false, second_done = false;
  spawn("first", 3, [&] {
    EXPECT_EQ(attempt("slow.example", host), BL_REFUSED);
    ends.emplace_back("first", platform::mono_seconds() - start);
    first_done = true;
  });
  spawn("second", 3, [&] {
    sleep_sec(1);
    EXPECT_EQ(state_of("slow.example"), BL_RUNNING);
    EXPECT_EQ(attempt("slow.example", host), BL_REFUSED);
    ends.emplace_back("second", platform::mono_seconds() - start);
    second_done = true;
  });
  // Each task sets its flag last, so ends is complete once both are set.
  ASSERT_TRUE(harness().run_until([&] { return first_done && second_done; }, seconds(60)));
  EXPECT_EQ(host.attempts.size(), 1u);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].first, "first");
  EXPECT_EQ(ends[1].second, ends[0].second);  // at once after the first
  // Probed again about a second later.
  harness().run_for(seconds(2.5));
  EXPECT_FALSE(host.retries.empty());
}

TEST_F(Blacklist, ProbesBackOffAndGiveUpAfterTwoDays) {
  ASSERT_TRUE(harness().run_task([&] { EXPECT_EQ(attempt("dead.example", host), BL_REFUSED); }));
  std::uint32_t refused_at = platform::mono_seconds();
  // Four days is just an upper bound that ends the wait if the host is not freed.
  ASSERT_TRUE(harness().run_until([&] { return state_of("dead.example") == BL_FREE; }, seconds(4 * 86400)));
  ASSERT_EQ(host.retries.size(), 19u);
  // The difference is unsigned, so a probe noted before the refusal would wrap to a huge number
  // and fail as well.
  EXPECT_LE(host.retries[0] - refused_at, 1u);
  std::vector<std::uint32_t> gaps;
  for (std::size_t i = 1; i < host.retries.size(); ++i) gaps.push_back(host.retries[i] - host.retries[i - 1]);
  std::vector<std::uint32_t> expected{1, 1};
  // Adds sixteen doublings, 2 to 65536, to the two gaps of 1. The nineteenth probe thus comes
  // 131072 seconds, about 36 hours, after the first; one more doubled gap would pass two days.
  for (std::uint32_t gap = 2; expected.size() < 18; gap *= 2) expected.push_back(gap);
  EXPECT_EQ(gaps, expected);
  // Free again: the next caller attempts for real.
  ASSERT_TRUE(harness().run_task([&] { attempt("dead.example", host); }));
  EXPECT_EQ(host.attempts.size(), 2u);
}

TEST_F(Blacklist, RefusedCallsKeepTheProbeComingEverySecond) {
  ASSERT_TRUE(harness().run_task([&] {
    EXPECT_EQ(attempt("asked.example", host), BL_REFUSED);
    // Let the back-off grow, then keep asking.
    sleep_sec(20);
    // With gaps of 1, 1, 2, 4, 8 and 16 the probes fall at about seconds 1, 2, 3, 5, 9, 17 and 33.
    // None would be due in the next six seconds, so those counted below come from the asking.
    std::size_t before = host.retries.size();
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(attempt("asked.example", host), BL_REFUSED);
      sleep_sec(1);
    }
    EXPECT_GE(host.retries.size() - before, 5u);
  }));
}

TEST_F(Blacklist, AnsweringProbeFreesTheHost) {
  // Hosts other tests of this binary left refused keep their entries.
  int entries_before = -1;
  ASSERT_TRUE(harness().run_task([&] {
    entries_before = bl_entry_count();
    EXPECT_EQ(attempt("back.example", host), BL_REFUSED);
    EXPECT_EQ(bl_entry_count(), entries_before + 1);
  }));
  // Changed after the refusal and before the first probe, which therefore succeeds.
  host.retry_answer = 0;
  int entries = -1;
  ASSERT_TRUE(harness().run_task([&] {
    sleep_sec(2);
    EXPECT_EQ(state_of("back.example"), BL_FREE);
    // The state turns free first; the entry itself may take a little longer to go.
    sleep_sec(2);
    entries = bl_entry_count();
  }));
  // A single probe shows that probing stops at the first success.
  EXPECT_EQ(host.retries.size(), 1u);
  EXPECT_EQ(entries, entries_before);
  host.attempt_answer = 0;
  ASSERT_TRUE(harness().run_task([&] { EXPECT_EQ(attempt("back.example", host), 0); }));
  EXPECT_EQ(host.attempts.size(), 2u);
}

TEST(BlacklistKeys, NameCompare) {
  EXPECT_EQ(bl_name_cmp("abc", 4, "abc", 4), 0);
  EXPECT_EQ(bl_name_cmp("abc", 4, "abd", 4), -1);
  // Same characters, but the shorter key sorts first.
  EXPECT_EQ(bl_name_cmp("abc", 3, "abc", 4), -1);
  // The keys differ in the first member alone, which must decide the order.
  bl_address_key a{0, 0x7f000001}, b{2, 0x7f000001};
  EXPECT_EQ(bl_name_cmp(&a, sizeof a, &b, sizeof b), -1);
}

TEST(BlacklistKeys, PartialMatchOfWideStrings) {
  struct Case {
    std::u32string whole, part;
    int expected;
  };
  // An empty part is found in every text, even an empty one. For "ab" in "aab" the match begun at
  // the first letter fails at the second, and the search must start again from there to find it.
  const Case cases[] = {
      {U"abc", U"bc", 1}, {U"abc", U"", 1}, {U"", U"a", 0}, {U"abc", U"abcd", 0},
      {U"aab", U"ab", 1}, {U"abc", U"ac", 0}, {U"", U"", 1},
  };
  for (const Case& c : cases) {
    // No length is passed: the zero that c_str() puts at the end marks where each text stops.
    EXPECT_EQ(cmp_part(reinterpret_cast<const std::uint32_t*>(c.whole.c_str()),
                       reinterpret_cast<const std::uint32_t*>(c.part.c_str())),
              c.expected);
  }
}

}  // namespace
}  // namespace keldar_test
