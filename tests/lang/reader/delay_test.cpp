// Delay values: two tasks wanting the same unread value, delays driven by
// a function record, and what check_delay and get_delay_info tell.
#include "tests/lang/reader/reader_support.h"

#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/parse_internal.h"
#include "lang/reader/read.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using reader_test::dump;
using reader_test::in_task;

struct second_reader {
  qn_sexp* data = nullptr;
  bool waiting = false;
  bool done = false;
  std::string seen;
};

void read_first(void* argument) {
  auto* r = static_cast<second_reader*>(argument);
  r->waiting = true;
  r->seen = dump(car(r->data));
  r->done = true;
}

TEST(Delay, TwoTasksWantTheSameValue) {
  ASSERT_TRUE(in_task([] {
    stream* ends[2] = {nullptr, nullptr};
    ASSERT_EQ(s_open_fpipe(ends), 0);
    second_reader other;
    other.data = n_init_parse(ends[1], "pipe", nullptr);
    // The other task starts reading and waits for input inside the lexer.
    create_task(&read_first, &other, 3, "second_reader");
    while (!other.waiting) sleep_sec(0);
    sleep_sec(1);
    EXPECT_NE(reader_test::context_of(other.data)->flags & kReadBusy, 0u);
    EXPECT_EQ(check_delay(other.data, nullptr), 1);
    // This task asks for the same value: it sleeps until the other one has
    // read it, then sees the finished value.
    const char text[] = "(x y) z";
    s_write(ends[0], text, static_cast<std::int32_t>(std::strlen(text)));
    EXPECT_EQ(dump(car(other.data)), "(sym:x sym:y)");
    while (!other.done) sleep_sec(0);
    EXPECT_EQ(other.seen, "(sym:x sym:y)");
    s_close(ends[0]);
  }));
}

// The parse lock between two tasks: a holder that gives up the processor
// keeps it, the other task waits for its release; a waiter that got it
// through the busy path and sleeps with it given up takes it back on
// waking; every priority ends where it started and the lock ends free.
struct lock_turns {
  std::vector<int> order;
  bool second_done = false;
  bool second_asleep = false;
  int second_priority_before = 0;
  int second_priority_after = 0;
};

void second_holder(void* argument) {
  auto* turns = static_cast<lock_turns*>(argument);
  turns->second_priority_before = get_pri(nullptr);
  lock_parse();  // busy: the first task holds it
  turns->order.push_back(2);
  turns->second_asleep = true;
  sleep_releasing_parse_lock(turns);
  turns->order.push_back(4);
  unlock_parse("test");
  turns->second_priority_after = get_pri(nullptr);
  turns->second_done = true;
}

TEST(Delay, ParseLockWaitsForAHolderThatSwitched) {
  ASSERT_TRUE(in_task([] {
    lock_turns turns;
    const int priority = get_pri(nullptr);
    lock_parse();
    create_task(&second_holder, &turns, 3, "second_holder");
    for (int i = 0; i < 5; ++i) sleep_sec(0);
    EXPECT_TRUE(turns.order.empty()) << "the lock was taken from its holder";
    turns.order.push_back(1);
    unlock_parse("test");
    while (!turns.second_asleep) sleep_sec(0);
    // Asleep, the second task holds nothing: the lock is taken at once.
    lock_parse();
    turns.order.push_back(3);
    wakeup_task(&turns);
    unlock_parse("test");
    while (!turns.second_done) sleep_sec(0);
    EXPECT_EQ(turns.order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(parse_lock_cnt, 0);
    EXPECT_EQ(parse_lock_task, nullptr);
    EXPECT_GT(parse_lock->lock->Count(), 0) << "the lock's semaphore stays taken";
    EXPECT_EQ(get_pri(nullptr), priority);
    EXPECT_EQ(turns.second_priority_after, turns.second_priority_before);
    // Taken and released again, nested, by this task alone.
    lock_parse();
    lock_parse();
    unlock_parse("test");
    EXPECT_EQ(parse_lock_cnt, 1);
    unlock_parse("test");
    EXPECT_EQ(parse_lock_cnt, 0);
  }));
}

struct answer_record : delay_func {
  int calls;
  bool overwrite;
};

qn_sexp* produce_answer(qn_sexp* delay) {
  auto* record = static_cast<answer_record*>(as_delay(delay)->from.record);
  ++record->calls;
  qn_sexp* result = get_integer(42, nullptr);
  if (record->overwrite) over_write_sexp(delay, result);
  return result;
}

void mark_record(void* record) { gc_text(record); }
int check_answer(delay_func*, void* argument) { return *static_cast<int*>(argument); }

TEST(Delay, FunctionDelays) {
  ASSERT_TRUE(in_task([] {
    auto* record = static_cast<answer_record*>(mmalloc(sizeof(answer_record), &mark_record));
    record->produce = &produce_answer;
    record->mark = &mark_record;
    record->check = nullptr;
    record->overwrite = true;
    qn_sexp* d = init_delay_func(record);
    EXPECT_EQ(check_delay(d, nullptr), 5);
    stream* s = nullptr;
    delay_func* found = nullptr;
    EXPECT_EQ(get_delay_info(&s, &found, d), 2);
    EXPECT_EQ(found, record);
    EXPECT_EQ(get_type(d), SEXP_INTEGER);
    EXPECT_EQ(as_integer(d)->value, 42);
    EXPECT_EQ(record->calls, 1);
    EXPECT_EQ(check_delay(d, nullptr), 3);

    // A check function answers for check_delay.
    record->check = &check_answer;
    qn_sexp* checked = init_delay_func(record);
    int status = 9;
    EXPECT_EQ(check_delay(checked, &status), 9);

    // A produce function that only returns its result: the result is put
    // in place all the same.
    record->overwrite = false;
    qn_sexp* lazy = init_delay_func(record);
    EXPECT_EQ(get_type(lazy), SEXP_INTEGER);
    EXPECT_EQ(as_integer(lazy)->value, 42);
  }));
}

TEST(Delay, ReaderDelayInfo) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* data = reader_test::open_text("a b");
    stream* s = nullptr;
    delay_func* record = nullptr;
    EXPECT_EQ(check_delay(data, nullptr), 4);
    EXPECT_EQ(get_delay_info(&s, &record, data), 4);
    EXPECT_EQ(s, reader_test::context_of(data)->input);
    EXPECT_EQ(get_delay_info(&s, &record, get_integer(1, nullptr)), 3);
  }));
}

}  // namespace
