// The registry, the Permission wait of outgoing connections, the tick's
// time-outs, access lists and the listener's rules, on the virtual clock.
#include "host/interp/interp_internal.h"
#include "host/interp/net/accept.h"
#include "host/interp/net/access.h"
#include "host/interp/net/silent_slots.h"
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "tests/host/interp/interp_support.h"
#include "tests/runtime/scheduler/spawn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using interp_test::in_task;
using interp_test::open_session;
using interp_test::Peer;

namespace {

TEST(Registry, IdsCountUpSkipIdsInUseAndWrap) {
  ASSERT_TRUE(in_task([] {
    set_next_qni_id(0x7ffffffe);
    int a = open_self_interpreter(Env1);
    EXPECT_EQ(a, 0x7ffffffe);
    close_self_interpreter();
    int b = open_self_interpreter(Env1);
    EXPECT_EQ(b, 0x7fffffff);
    // The counter restarts at 1 and passes over ids still in use.
    set_next_qni_id(0x7fffffff);
    int c = -1;
    keldar_test::spawn("holder", 3, [&c] {
      c = open_self_interpreter(Env1);
      sleep_sec(2);
      close_self_interpreter();
    });
    sleep_sec(1);
    EXPECT_NE(c, b);
    EXPECT_GE(c, 1);
    EXPECT_LT(c, 0x7fffffff);
    close_self_interpreter();
    sleep_sec(2);
  }));
}

// Plays the accepting side of an outgoing connection: reads the opening
// newline and answers with `answer` (nothing for silence).
struct Handshake {
  const char* answer;
  int expected;
  int wait_sec;
};

TEST(Permission, AnswersGiveTheSetUpResult) {
  const Handshake rows[] = {
      {"<Permission>Busy</Permission>\n", kSetupBusy, 5},
      {"<Permission>Denied</Permission>\n", kSetupDenied, 5},
      {"<Permission>Maybe</Permission>\n", kSetupNoPermission, 5},
      {nullptr, kSetupNoPermission, 200},
  };
  for (const Handshake& row : rows) {
    SCOPED_TRACE(row.answer != nullptr ? row.answer : "silence");
    ASSERT_TRUE(in_task([&row] {
      Peer peer;
      int result = 0;
      bool done = false;
      stream* end = peer.interpreter_end();
      keldar_test::spawn("connect", 3, [&result, &done, end] {
        qn_interpreter* qni = new_qn_interpreter();
        qni->kind = kKindConnect;
        qni->task_mode = kTaskModeTwo;
        qni->input = qni->output = end;
        qni->env = Env1;
        qni->flags |= kFlagAwaitPermission;
        result = setup_qn_interpreter(qni);
        done = true;
      });
      std::string opening;
      ASSERT_TRUE(peer.read_line(&opening));
      EXPECT_EQ(opening, "");
      if (row.answer != nullptr) peer.write(row.answer);
      for (int i = 0; i < row.wait_sec && !done; ++i) sleep_sec(1);
      EXPECT_TRUE(done);
      EXPECT_EQ(result, row.expected);
    }));
  }
}

TEST(Permission, AllowIsFollowedByOurCodeSet) {
  ASSERT_TRUE(in_task([] {
    Peer peer;
    int result = 0;
    stream* end = peer.interpreter_end();
    keldar_test::spawn("connect", 3, [&result, end] {
      qn_interpreter* qni = new_qn_interpreter();
      qni->kind = kKindConnect;
      qni->task_mode = kTaskModeTwo;
      qni->input = qni->output = end;
      qni->env = Env1;
      qni->flags |= kFlagAwaitPermission;
      result = setup_qn_interpreter(qni);
    });
    std::string line;
    ASSERT_TRUE(peer.read_line(&line));
    peer.write("&cxdfff0006;\n<Permission>Allow</Permission>\n");
    ASSERT_TRUE(peer.read_line(&line));
    EXPECT_EQ(line.rfind("&cx", 0), 0u) << line;
    EXPECT_GT(result, 0);
    // A second Permission form is an ordinary request.
    peer.write("<Permission>Busy</Permission>\n");
    ASSERT_TRUE(peer.read_line(&line));
    EXPECT_EQ(line.rfind("<Result> 3 ", 0), 0u) << line;
    close_interpreter(static_cast<std::uint32_t>(result));
  }));
}

// Time-outs given in seconds act after that many seconds.
TEST(Tick, SilentTimeOutCountsSeconds) {
  ASSERT_TRUE(in_task([] {
    Peer peer;
    int id = open_session(peer);
    qn_interpreter* qni = search_qni_id(static_cast<std::uint32_t>(id));
    ASSERT_NE(qni, nullptr);
    qni->silent_timeout = 20;
    int waited = 0;
    while (search_qni_id(static_cast<std::uint32_t>(id)) != nullptr && waited < 200) {
      sleep_sec(1);
      ++waited;
    }
    EXPECT_EQ(search_qni_id(static_cast<std::uint32_t>(id)), nullptr);
    EXPECT_GE(waited, 15);
    EXPECT_LE(waited, 35) << "a 20-second time-out must not wait 20 ticks";
  }));
}

TEST(Tick, WithDefaultsNothingIsClosedForIdleness) {
  ASSERT_TRUE(in_task([] {
    Peer peer;
    int id = open_session(peer);
    sleep_sec(400);
    EXPECT_NE(search_qni_id(static_cast<std::uint32_t>(id)), nullptr);
    // The keep-alive newline came at least once in 150 s.
    std::string line;
    EXPECT_TRUE(peer.read_line(&line, 1));
    EXPECT_EQ(line, "");
    close_interpreter(static_cast<std::uint32_t>(id));
  }, 1200));
}

TEST(Closing, MainInterpreterClosedEndsNonInternalSetUps) {
  ASSERT_TRUE(in_task([] {
    Peer peer;
    int id = open_session(peer);
    ASSERT_EQ(set_main_interpreter(id), 0);
    close_interpreter(static_cast<std::uint32_t>(id));
    sleep_sec(1);
    EXPECT_EQ(main_interpreter_state(), 2);
    Peer other;
    qn_interpreter* qni = new_qn_interpreter();
    qni->kind = kKindConnect;
    qni->task_mode = kTaskModeTwo;
    qni->input = qni->output = other.interpreter_end();
    EXPECT_EQ(setup_qn_interpreter(qni), kSetupMainClosed);
    free_unregistered_interpreter(qni);
    // Through setup_i the refusal comes before any connection is tried,
    // and the record is freed (the sanitizer build sees a leak otherwise).
    qn_interpreter* connecting = new_qn_interpreter();
    connecting->kind = kKindConnect;
    connecting->host_name = "127.0.0.1";
    connecting->port = 1;
    EXPECT_EQ(setup_i(connecting), kSetupMainClosed);
    int internal = open_self_interpreter(Env1);
    EXPECT_GT(internal, 0);
    close_self_interpreter();
    reset_main_interpreter_for_tests();
    interp_test::install_main_interpreter();
  }));
}

// ---- Access lists ----

struct SuffixCase {
  const char* name;
  const char* suffix;
  bool matches;
};

TEST(Access, DomainSuffixNeedsADotOrEquality) {
  const SuffixCase rows[] = {
      {"example.org", "example.org", true},  {"a.example.org", "example.org", true},
      {"badexample.org", "example.org", false}, {"example.org.evil", "example.org", false},
      {"org", "example.org", false},
  };
  for (const SuffixCase& row : rows) EXPECT_EQ(name_has_suffix(row.name, row.suffix), row.matches) << row.name;
}

// A resolver for the tests: 10.0.0.5 reverses to host.example.org, which
// resolves back to it; 10.0.0.6 claims the same name but the name does not
// resolve to it; 10.0.0.7 has no name.
bool fake_reverse(std::uint32_t address, std::string* names, int, int* count) {
  *count = 0;
  if (address == 0x0a000005 || address == 0x0a000006) {
    names[0] = "host.example.org";
    *count = 1;
  }
  return *count > 0;
}
bool fake_forward(const char* name, std::uint32_t address) {
  return std::strcmp(name, "host.example.org") == 0 && address == 0x0a000005;
}
const access_resolver kFake = {&fake_reverse, &fake_forward};

TEST(Access, EntriesMatchInOrder) {
  set_access_resolver(&kFake);
  access_list list{nullptr, nullptr};
  insert_access_list(&list, 0x7f000001, 0xffffffff, nullptr, 1);
  insert_access_list(&list, 0xc0a80000, 0xffff0000, nullptr, 0);
  insert_access_list(&list, 0, 0, "example.org", 1);
  struct Row {
    std::uint32_t peer;
    int expected;
  } rows[] = {
      {0x7f000001, kAccessAllow},   // address entry
      {0xc0a80105, kAccessDeny},    // masked address entry
      {0x0a000005, kAccessAllow},   // name confirmed forward
      {0x0a000006, kAccessNoMatch}, // reverse name that does not resolve back
      {0x0a000007, kAccessNoMatch}, // no name at all
  };
  for (const Row& row : rows) EXPECT_EQ(check_permission(&list, row.peer), row.expected) << std::hex << row.peer;
  insert_access_list(&list, 0, 0, nullptr, 1);
  EXPECT_EQ(check_permission(&list, 0x0a000007), kAccessAllow) << "the catch-all";
  free_access_list(&list);
  set_access_resolver(nullptr);
}

TEST(Access, MatchingDenyRefusesWhateverLaterGroupsSay) {
  ASSERT_TRUE(in_task([] {
    qn_interpreter* listener = new_qn_interpreter();
    new_permission_list(listener, nullptr);
    access_list first{nullptr, nullptr};
    insert_access_list(&first, 0x7f000002, 0xffffffff, nullptr, 0);
    listener->permission_head->head = first.head;
    listener->permission_head->tail = first.tail;
    new_permission_list(listener, nullptr);
    access_list second{nullptr, nullptr};
    insert_access_list(&second, 0, 0, nullptr, 1);
    listener->permission_tail->head = second.head;
    listener->permission_tail->tail = second.tail;
    EXPECT_EQ(check_permission_list(listener, 0x7f000002), nullptr);
    EXPECT_EQ(check_permission_list(listener, 0x7f000001), listener->permission_tail);
    free_unregistered_interpreter(listener);
  }));
}

// ---- The listener's rules ----

TEST(Accept, BusyThresholds) {
  struct Row {
    int open, limit, numerator;
    bool busy;
  } rows[] = {
      {49, 64, 50, false}, {50, 64, 50, true}, {39, 64, 40, false}, {40, 64, 40, true}, {0, 0, 50, false},
  };
  for (const Row& r : rows) EXPECT_EQ(busy_threshold_reached(r.open, r.limit, r.numerator), r.busy) << r.open;
}

TEST(Accept, FirstByteTimeOutAdaptsBetween10And120) {
  struct Row {
    std::uint32_t timeout;
    std::int32_t took;      // -1: nothing came
    std::uint32_t since;    // seconds since the last adaptation
    std::uint32_t expected;
    bool renewed;           // the last adaptation becomes now
  } rows[] = {
      // A connection that sent nothing changes nothing.
      {10, -1, 500, 10, false},  {80, -1, 500, 80, false}, {120, -1, 500, 120, false},
      {20, 14, 0, 40, true},     // slower than two thirds: doubled
      {20, 12, 500, 20, false},  // between half and two thirds: kept
      {20, 5, 500, 19, false},   // fast, long after the last change: one less
      {20, 5, 60, 20, false},    // fast but the last change is recent
      {10, 1, 500, 10, false},   // never below 10
  };
  for (const Row& r : rows) {
    std::uint32_t now = 10000;
    std::uint32_t last = now - r.since;
    EXPECT_EQ(adapt_first_byte_timeout(r.timeout, r.took, now, &last), r.expected) << r.timeout << " " << r.took;
    EXPECT_EQ(last == now, r.renewed) << r.timeout << " " << r.took;
  }
}

std::vector<int> g_dropped;
void note_drop(void* connection) { g_dropped.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(connection))); }
void* conn(int n) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(n)); }

// Per address at most 2, in all at most 4: the oldest silent connection
// of the same address goes first, and when all are taken the oldest of
// the address that holds the most.
TEST(Accept, SilentSlotsDropTheOldestSilentConnection) {
  g_dropped.clear();
  silent_slots slots(2, 4, &note_drop);
  std::uint64_t a1 = slots.take(0xA, conn(1));
  slots.take(0xA, conn(2));
  EXPECT_TRUE(g_dropped.empty());
  slots.take(0xA, conn(3));  // A is full: 1 goes
  EXPECT_EQ(g_dropped, std::vector<int>{1});
  EXPECT_EQ(slots.held(0xA), 2);
  slots.release(a1);  // dropped already: nothing changes
  EXPECT_EQ(slots.held(0xA), 2);
  std::uint64_t b4 = slots.take(0xB, conn(4));
  slots.take(0xC, conn(5));
  EXPECT_EQ(slots.held(), 4);
  slots.take(0xD, conn(6));  // all taken: A holds the most, its oldest (2) goes
  EXPECT_EQ(g_dropped, (std::vector<int>{1, 2}));
  EXPECT_EQ(slots.held(0xA), 1);
  EXPECT_EQ(slots.held(), 4);
  slots.release(b4);
  EXPECT_EQ(slots.held(0xB), 0);
  EXPECT_EQ(slots.held(), 3);
  slots.take(0xE, conn(7));
  EXPECT_EQ(g_dropped.size(), 2u);
}

// A flood from one address never holds more than its share, and what it
// leaves behind is nothing once its connections are released.
TEST(Accept, SilentSlotsStayBoundedUnderAFlood) {
  g_dropped.clear();
  silent_slots slots(kSilentPerPeer, kSilentTotal, &note_drop);
  std::vector<std::uint64_t> taken;
  for (int i = 0; i < 1000; ++i) taken.push_back(slots.take(0x7F000002, conn(i)));
  EXPECT_EQ(slots.held(0x7F000002), kSilentPerPeer);
  EXPECT_EQ(g_dropped.size(), 1000u - kSilentPerPeer);
  std::uint64_t other = slots.take(0x7F000001, conn(5000));
  EXPECT_EQ(g_dropped.size(), 1000u - kSilentPerPeer);
  for (std::uint64_t slot : taken) slots.release(slot);
  slots.release(other);
  EXPECT_EQ(slots.held(), 0);
  EXPECT_EQ(slots.peers(), 0u);
}

}  // namespace
