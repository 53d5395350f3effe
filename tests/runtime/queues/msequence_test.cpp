// The main-sequence call queue: direct calls before the loop runs and on
// the main thread, the order of queued requests by level, nested calls.
//
// Once started the loop serves for the rest of the process, so these tests
// have a binary of their own; the test that needs the loop not started runs
// first (and alone under ctest).
#include "runtime/queues/msequence.h"

#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldar_test {
namespace {

struct Request {
  Trace* trace;
  const char* name;
  TID ran_on;
};

std::intptr_t note_request(std::intptr_t argument) {
  auto* request = reinterpret_cast<Request*>(argument);
  request->trace->push_back(request->name);
  request->ran_on = get_tid();
  return 10;
}

std::intptr_t as_word(Request* request) { return reinterpret_cast<std::intptr_t>(request); }

TID loop_task = nullptr;

// Starts the GUI event task serving the loop, once per process.
void ensure_loop_running() {
  if (ms_loop_started()) return;
  spawn("gui_event_task", 5, [] {
    loop_task = get_tid();
    ms_loop();
  });
  ASSERT_TRUE(RuntimeHarness::get().run_until([] { return ms_loop_started(); }));
}

TEST(MainSequenceDeathTest, PostingBeforeInitialisationStops) {
  Trace trace;
  Request request{&trace, "early", nullptr};
  EXPECT_EXIT(ms_do(&note_request, as_word(&request), "early"), ::testing::ExitedWithCode(1), "\\?\\?\\?\\?");
}

TEST(MainSequence, BeforeTheLoopStartsACallRunsOnTheCaller) {
  RuntimeHarness::get();
  if (ms_loop_started()) GTEST_SKIP() << "the loop was started by an earlier test of this process";
  Trace trace;
  Request request{&trace, "direct", nullptr};
  TID caller = nullptr;
  std::intptr_t result = 0;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    caller = get_tid();
    result = ms_do(&note_request, as_word(&request), "direct");
  }));
  EXPECT_EQ(result, 10);
  EXPECT_EQ(request.ran_on, caller);
}

TEST(MainSequence, OnTheMainThreadACallRunsDirectly) {
  RuntimeHarness::get();
  ensure_loop_running();
  Trace trace;
  Request request{&trace, "main", nullptr};
  EXPECT_EQ(ms_do(&note_request, as_word(&request), "main"), 10);
  EXPECT_EQ(request.ran_on, LThread::GetMainThread());
}

bool release_blocker = false;
std::intptr_t block_until_released(std::intptr_t) {
  while (!release_blocker) sleep_sec(1);
  return 0;
}

TEST(MainSequence, QueuedRequestsRunByLevelThenInPostingOrder) {
  struct Posting {
    const char* name;
    int priority;
  };
  struct Case {
    std::vector<Posting> postings;
    Trace expected;
  } cases[] = {
      {{{"p3", 3}, {"p5", 5}}, {"p5", "p3"}},
      {{{"first", 3}, {"second", 3}}, {"first", "second"}},
      // Posting raises the poster to 3, so priority 1 shares level 3.
      {{{"p1", 1}, {"p4", 4}, {"p3", 3}}, {"p4", "p1", "p3"}},
  };
  RuntimeHarness::get();
  ensure_loop_running();
  for (const Case& c : cases) {
    Trace trace;
    std::vector<Request> requests(c.postings.size(), Request{&trace, nullptr, nullptr});
    std::vector<int> priority_after(c.postings.size(), -1);
    std::vector<std::intptr_t> results(c.postings.size(), 0);
    ASSERT_TRUE(RuntimeHarness::get().run_task(
        [&] {
          // Keep the loop busy so that the postings wait in their levels.
          release_blocker = false;
          spawn("blocking_poster", 1, [] { ms_do(&block_until_released, 0, "block"); });
          sleep_sec(1);
          for (std::size_t i = 0; i < c.postings.size(); ++i) {
            requests[i].name = c.postings[i].name;
            // Outranks this task, so it posts at once.
            spawn(c.postings[i].name, c.postings[i].priority, [&, i] {
              results[i] = ms_do(&note_request, as_word(&requests[i]), requests[i].name);
              priority_after[i] = get_pri(nullptr);
            });
          }
          EXPECT_TRUE(trace.empty());
          release_blocker = true;
          sleep_sec(3);
        },
        0));
    EXPECT_EQ(trace, c.expected);
    for (std::size_t i = 0; i < c.postings.size(); ++i) {
      EXPECT_EQ(results[i], 10) << c.postings[i].name;
      EXPECT_EQ(requests[i].ran_on, loop_task) << c.postings[i].name;
      EXPECT_EQ(priority_after[i], c.postings[i].priority) << c.postings[i].name;
    }
  }
}

TID inner_ran_on = nullptr;
std::intptr_t inner(std::intptr_t) {
  inner_ran_on = get_tid();
  return 41;
}
std::intptr_t outer(std::intptr_t) { return ms_do(&inner, 0, "inner") + 1; }

TEST(MainSequence, AFunctionRunByTheLoopThatPostsRunsTheInnerCallAtOnce) {
  RuntimeHarness::get();
  ensure_loop_running();
  std::intptr_t result = 0;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] { result = ms_do(&outer, 0, "outer"); }, 3, seconds(10)));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(inner_ran_on, loop_task);
}

}  // namespace
}  // namespace keldar_test
