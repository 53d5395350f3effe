// Close synchronisation: a close waits for the tasks inside the stream,
// aborting their operations, and such closes run one at a time.
#include "host/stream.h"
#include "host/stream_kind.h"
#include "host/streams/stream_internal.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/syscall/u_errno.h"
#include "runtime/scheduler/task.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

using keldar_test::run_stream_task;

namespace {

// The order of the entries is what the tests check, so each test clears the list before it opens a
// stream.
std::vector<std::string> g_events;

// A kind whose reads wait until aborted; the abort takes a second to land.
struct slow_record : stream_record {
  const char* name;
  // Set by abort_slow and tested in the loop of slow_read, so a wakeup without an abort sends the
  // reader back to sleep.
  bool aborted;
};

// Sleeps on the address of the record, the same address abort_slow wakes.
std::int32_t slow_read(stream_record* s, void*, std::int32_t) {
  auto* r = static_cast<slow_record*>(s);
  while (!r->aborted) i_sleep_task(r, nullptr);
  // Keeps the reader inside the stream for a second after the abort. A close that did not wait
  // would log "closed" before "left".
  sleep_sec(1);
  g_events.push_back(std::string("left ") + r->name);
  errno = U_EPIPE;
  return -1;
}

void abort_slow(stream_record* s, LThread*) {
  auto* r = static_cast<slow_record*>(s);
  g_events.push_back(std::string("abort ") + r->name);
  // Must be set by the time the woken reader looks at it again, or the reader would go back to
  // sleep.
  r->aborted = true;
  wakeup_task(r);
}

int slow_close(stream_record* s) {
  // Calls abort_slow for the task inside and returns once it has left, so "closed" is logged last.
  _s_close_sync(s, &abort_slow);
  g_events.push_back(std::string("closed ") + static_cast<slow_record*>(s)->name);
  return 0;
}

s_table slow_table = {'W', 0, nullptr, s_error_stream, slow_close, s_error_write, slow_read, s_error,
                      s_error_send, s_error_receive, nullptr};

stream* open_slow(const char* name) {
  auto* r = new (d_alloc(sizeof(slow_record))) slow_record{};
  // The kind has to be in place before the record is handed over, as the stream's operations are
  // found through it.
  r->kind = &slow_table;
  r->name = name;
  return xx_s_open(r, 0, __FILE__, __LINE__);
}

void read_it(void* argument) {
  char byte;
  s_read(static_cast<stream*>(argument), &byte, 1);
}

int g_closes_done = 0;

void close_it(void* argument) {
  EXPECT_EQ(s_close(static_cast<stream*>(argument)), 0);
  ++g_closes_done;
}

TEST(CloseSync, CloseAbortsTheTaskInsideAndWaitsForIt) {
  run_stream_task([] {
    g_events.clear();
    stream* s = open_slow("a");
    create_task(&read_it, s, 3, "reader_a");
    // Lets the reader get into its read; otherwise the close would find nobody to abort.
    sleep_sec(1);
    EXPECT_EQ(s_close(s), 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"abort a", "left a", "closed a"}));
    EXPECT_EQ(close_stream, nullptr);
  });
}

TEST(CloseSync, TwoClosesStartedTogetherCompleteOneAfterTheOther) {
  run_stream_task([] {
    g_events.clear();
    g_closes_done = 0;
    stream* a = open_slow("a");
    stream* b = open_slow("b");
    create_task(&read_it, a, 3, "reader_a");
    create_task(&read_it, b, 3, "reader_b");
    sleep_sec(1);
    create_task(&close_it, a, 3, "closer_a");
    create_task(&close_it, b, 3, "closer_b");
    // Each reader needs a second to leave, so two closes in turn take about two; ten is only the
    // bound.
    for (int i = 0; i < 10 && g_closes_done < 2; ++i) sleep_sec(1);
    EXPECT_EQ(g_closes_done, 2);
    // An "abort b" before "closed a" would mean that the second close began while the first was
    // still waiting.
    EXPECT_EQ(g_events,
              (std::vector<std::string>{"abort a", "left a", "closed a", "abort b", "left b", "closed b"}));
  });
}

}  // namespace
