// Root stacks: what check points keep, how a result moves to the caller's
// check point, and the checks of balance.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "platform/clock.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"
#include "tests/lang/values/lang_runtime.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using lang_test::in_task;

void collect() { gc_tick_notin_tick(nullptr, 0); }

bool on_heap(const void* block) { return heap_holds(block); }

TEST(RootStacks, AllocationsBelongToTheOpenCheckPoint) {
  ASSERT_TRUE(in_task([] {
    gc_push(nullptr, nullptr, "outer");
    qn_sexp* kept = n_get_string("kept");
    EXPECT_TRUE(gc_is_rooted(kept));
    collect();
    EXPECT_TRUE(on_heap(kept));
    EXPECT_TRUE(on_heap(as_string(kept)->text));
    gc_pop(nullptr, nullptr);
    EXPECT_EQ(gc_check_point_depth(), 0);
    collect();
    EXPECT_FALSE(on_heap(kept));
  }));
}

TEST(RootStacks, WithoutACheckPointNothingIsRegistered) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* loose = n_get_string("loose");
    EXPECT_FALSE(gc_is_rooted(loose));
    gc_set(loose, &gc_qz_sexp);  // no root stack: registers nothing
    EXPECT_FALSE(gc_is_rooted(loose));
    collect();
    EXPECT_FALSE(on_heap(loose));
  }));
}

// A task remembered as having no check point registers its values again
// as soon as it opens one, and so does a task that ran in between.
TEST(RootStacks, ATaskThatOpensItsFirstCheckPointRegistersAgain) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* loose = n_get_string("loose");
    EXPECT_FALSE(gc_is_rooted(loose));
    {
      GcScope scope("first");
      qn_sexp* kept = n_get_string("kept");
      EXPECT_TRUE(gc_is_rooted(kept));
      collect();
      EXPECT_TRUE(on_heap(kept));
    }
    qn_sexp* loose_again = n_get_string("loose again");
    EXPECT_FALSE(gc_is_rooted(loose_again));
    static bool other_done = false;
    other_done = false;
    keldar_test::spawn("other", 3, [] {
      n_get_string("the other task's, loose");
      other_done = true;
    });
    while (!other_done) sleep_sec(0);
    gc_push(nullptr, nullptr, "second");
    qn_sexp* kept = n_get_string("kept after the other task");
    EXPECT_TRUE(gc_is_rooted(kept));
    collect();
    EXPECT_TRUE(on_heap(kept));
    gc_pop(nullptr, nullptr);
  }));
}

TEST(RootStacks, PopHandsTheResultToTheCheckPointBelow) {
  ASSERT_TRUE(in_task([] {
    gc_push(nullptr, nullptr, "caller");
    qn_sexp* result = nullptr;
    qn_sexp* scratch = nullptr;
    {
      GcScope scope("callee");
      scratch = n_get_string("scratch");
      result = scope.keep(cons(n_get_symbol("r"), nullptr));
    }
    EXPECT_EQ(gc_check_point_depth(), 1);
    collect();
    EXPECT_TRUE(on_heap(result));
    EXPECT_TRUE(on_heap(as_pair(result)->car));  // reached through the result
    EXPECT_FALSE(on_heap(scratch));
    gc_pop(nullptr, nullptr);
  }));
}

TEST(RootStacks, PopOfTheLastCheckPointRegistersNothing) {
  ASSERT_TRUE(in_task([] {
    gc_push(nullptr, nullptr, "only");
    qn_sexp* result = n_get_string("r");
    gc_pop(result, &gc_qz_sexp);
    EXPECT_EQ(get_gc_check_point(), nullptr);
    EXPECT_FALSE(gc_is_rooted(result));
    collect();
    EXPECT_FALSE(on_heap(result));
  }));
}

TEST(RootStacks, PushOfARootedValueMovesIt) {
  ASSERT_TRUE(in_task([] {
    gc_push(nullptr, nullptr, "older");
    qn_sexp* v = n_get_string("moving");
    gc_push(v, &gc_qz_sexp, "newer");
    gc_pop(nullptr, nullptr);  // drops it: it was moved, not copied
    EXPECT_FALSE(gc_is_rooted(v));
    collect();
    EXPECT_FALSE(on_heap(v));
    gc_pop(nullptr, nullptr);
  }));
}

TEST(RootStacks, ResizedEntryIsDroppedInsteadOfMarkingTheOldBlock) {
  ASSERT_TRUE(in_task([] {
    gc_push(nullptr, nullptr, "resize");
    void* old_block = mmalloc(100, &gc_text);
    void* fresh = mrealloc(old_block, 200, &gc_text);
    collect();  // the entry for old_block is cleared, fresh is kept
    EXPECT_TRUE(on_heap(fresh));
    collect();  // nothing marks old_block any more
    EXPECT_FALSE(on_heap(old_block));
    EXPECT_TRUE(on_heap(fresh));
    gc_pop(nullptr, nullptr);
  }));
}

TEST(RootStacks, UnbalancedCheckPointsStopTheProgram) {
  ASSERT_TRUE(in_task([] {
    gc_check_empty("loop", 1);  // empty: passes
    gc_check_point* saved = get_gc_check_point();
    gc_push(nullptr, nullptr, "left-open");
    EXPECT_DEATH(compare_gc_check_point("eval", saved), "incorrect stack eval ::: left-open");
    EXPECT_DEATH(gc_check_empty("loop", 2), "gc_check_empty msg = left-open");
    gc_pop(nullptr, nullptr);
    compare_gc_check_point("eval", saved);
    // gc_pop may not close a scope's check point.
    GcScope scope("scope");
    EXPECT_DEATH(gc_pop(nullptr, nullptr), "gc_pop: the top check point belongs to a scope");
  }));
}

TEST(RootStacks, EachTaskKeepsItsOwnRootsAcrossSwitches) {
  lang_test::start_language();
  auto& harness = keldar_test::RuntimeHarness::get();
  constexpr int kTasks = 4;
  static qn_sexp* held[kTasks];
  static bool collected_while_held = false;
  static int finished = 0;
  finished = 0;
  for (int t = 0; t < kTasks; ++t) {
    keldar_test::spawn("rooted", 3, [t] {
      auto hold = [t] {
        held[t] = list(get_integer(t, nullptr), n_get_string("per task"), nullptr);
        sleep_sec(2);  // the others run and the collector runs meanwhile
        EXPECT_EQ(as_integer(as_pair(held[t])->car)->value, t);
      };
      // Half the tasks open their check points with gc_push, half with a
      // scope (whose check point lives in the task's own stack).
      if (t % 2 == 0) {
        gc_push(nullptr, nullptr, "task roots");
        hold();
        gc_pop(nullptr, nullptr);
      } else {
        GcScope scope("task roots");
        hold();
      }
      EXPECT_EQ(gc_check_point_depth(), 0);
      ++finished;
    });
  }
  keldar_test::spawn("collector", 3, [] {
    sleep_sec(1);
    std::uint64_t before = gc_last_cycle.collections;
    gc_tick_notin_tick(nullptr, 0);
    collected_while_held = gc_last_cycle.collections > before;
  });
  ASSERT_TRUE(harness.run_until([] { return finished == kTasks; }));
  EXPECT_TRUE(collected_while_held);
  for (qn_sexp* v : held) {
    EXPECT_TRUE(on_heap(v));
    EXPECT_TRUE(on_heap(as_string(as_pair(as_pair(v)->cdr)->car)->text));
  }
}

// Fillers registered in the open check point, so that what the tests move
// lies deeper than the entries searched at once.
std::vector<qn_sexp*> fill(int n) {
  std::vector<qn_sexp*> made;
  for (int i = 0; i < n; ++i) made.push_back(n_get_string("filler"));
  return made;
}

TEST(RootStacks, PushOfAValueBelowManyEntriesMovesIt) {
  ASSERT_TRUE(in_task([] {
    gc_push(nullptr, nullptr, "older");
    qn_sexp* v = n_get_string("deep");
    std::vector<qn_sexp*> fillers = fill(100);
    gc_push(v, &gc_qz_sexp, "newer");
    EXPECT_TRUE(gc_is_rooted(v));
    gc_pop(nullptr, nullptr);
    EXPECT_FALSE(gc_is_rooted(v));
    collect();
    EXPECT_FALSE(on_heap(v));
    for (qn_sexp* f : fillers) EXPECT_TRUE(on_heap(f));
    gc_pop(nullptr, nullptr);
  }));
}

TEST(RootStacks, ADroppedValueRegisteredAgainLowerDownStaysRooted) {
  ASSERT_TRUE(in_task([] {
    gc_push(nullptr, nullptr, "outer");
    fill(20);
    gc_push(nullptr, nullptr, "middle");
    fill(20);
    qn_sexp* x = n_get_string("moved down twice");
    gc_push(x, &gc_qz_sexp, "inner");
    gc_pop(x, &gc_qz_sexp);  // to the middle
    gc_pop(x, &gc_qz_sexp);  // to the outer, where the middle's entries were
    collect();
    EXPECT_TRUE(gc_is_rooted(x));
    EXPECT_TRUE(on_heap(x));
    gc_pop(nullptr, nullptr);
  }));
}

TEST(RootStacks, FreeingADeeplyRegisteredBlockDropsItsEntry) {
  ASSERT_TRUE(in_task([] {
    gc_push(nullptr, nullptr, "free");
    void* block = mmalloc(64, &gc_text);
    std::vector<qn_sexp*> fillers = fill(50);
    mfree(block);
    EXPECT_FALSE(gc_is_rooted(block));
    collect();  // must not mark the freed block (the sanitizer build checks)
    for (qn_sexp* f : fillers) EXPECT_TRUE(on_heap(f));
    gc_pop(nullptr, nullptr);
  }));
}

// A reader's loop: the rest of the data moves into a check point of its
// own for each datum, and the next rest comes back. However many data go
// by, the task's entries stay as many as it holds.
TEST(RootStacks, MovingTheRestOfTheDataKeepsTheEntriesBounded) {
  ASSERT_TRUE(in_task([] {
    gc_push(nullptr, nullptr, "loop");
    std::vector<qn_sexp*> fillers = fill(3000);
    std::uint32_t base = gc_root_entry_count();
    qn_sexp* rest = n_get_string("first");
    qn_sexp* first = rest;
    for (int i = 0; i < 100000; ++i) {
      gc_push_literal(rest, &gc_qz_sexp, "datum");
      n_get_string("scratch");
      qn_sexp* next = n_get_string("next");
      gc_pop(next, &gc_qz_sexp);
      rest = next;
    }
    EXPECT_LE(gc_root_entry_count(), base + 2);
    collect();
    EXPECT_FALSE(on_heap(first));
    EXPECT_TRUE(on_heap(rest));
    EXPECT_TRUE(gc_is_rooted(rest));
    for (qn_sexp* f : fillers) EXPECT_TRUE(on_heap(f));
    gc_pop(nullptr, nullptr);
  }));
}

// A task that has run long gives up the processor at its next switch point
// (a lock's release, such as the debug allocator's). gc_push is none: a
// collection there would find the value it moves in neither check point.
TEST(RootStacks, APushAfterALongRunIsNoSwitchPoint) {
  lang_test::start_language();
  auto& harness = keldar_test::RuntimeHarness::get();
  static bool armed = false;
  static bool collected = false;
  static bool survived = false;
  static bool finished = false;
  static bool pushed_before_collection = false;
  armed = collected = survived = finished = pushed_before_collection = false;
  keldar_test::spawn("collector", 3, [] {
    while (!armed) LThread::Yield();
    gc_tick_notin_tick(nullptr, 0);
    collected = true;
  });
  keldar_test::spawn("mover", 3, [] {
    gc_push(nullptr, nullptr, "outer");
    qn_sexp* v = n_get_string("moving");
    platform::advance_virtual_clock(platform::millis_to_nanos(200));  // a long run: releases yield
    armed = true;
    gc_push(v, &gc_qz_sexp, "a label that is copied");
    pushed_before_collection = !collected;
    survived = on_heap(v);
    gc_pop(nullptr, nullptr);
    gc_pop(nullptr, nullptr);
    finished = true;
  });
  ASSERT_TRUE(harness.run_until([] { return finished && collected; }));
  EXPECT_TRUE(pushed_before_collection);
  EXPECT_TRUE(survived);
}

}  // namespace
