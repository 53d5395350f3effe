// The radar engine on the virtual clock: states and the deferred free,
// the task exclusion, the base-URL lock, the indicate counters and
// callbacks that take the radar's and the frame's locks.
#include "tests/viewer/radar/radar_test_support.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "viewer/frame/frame.h"
#include "viewer/radar/query_thread.h"

#include <gtest/gtest.h>

#include <cstring>

using radar_test::in_task;
using radar_test::run_for_seconds;

namespace {

// Drives a radar through its life and its locks from tasks on a virtual clock, and watches the
// effects in the radar's fields. make_radar() and detach() each run in a task of their own, and a
// detached radar is freed only later, when the clock runs on. Once time has been run after a
// detach, radar_listed() has to be asked before the radar is read again, since the pointer may
// dangle. Tests of waiting start a second task that marks a spare field, such as first_reso or
// win_reso, and sleep to give it its turn.
radar* make_radar() {
  radar* r = nullptr;
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns one.
  EXPECT_TRUE(in_task([&] { r = new_radar(nullptr); }));
  return r;
}

// A failed ASSERT here leaves only this function; the calling test goes on.
void detach(radar* r) { ASSERT_TRUE(in_task([&] { detach_radar(r); })); }

}  // namespace

TEST(RadarEngine, StatesRunToFreedOnTheTick) {
  radar* r = make_radar();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->state, kRadarNew);
  EXPECT_EQ(r->search_width, 1000.0f);
  ASSERT_TRUE(in_task([&] { radar_status(r, kRadarRunning); }));
  EXPECT_EQ(r->state, kRadarRunning);
  // The count is shared by all radars, so only the difference from this starting value means
  // anything. It rises at the detach, before the state becomes zombie, and falls again with the
  // free.
  const std::int32_t zombies = radar_zonbie_count;
  detach(r);
  EXPECT_EQ(r->state, kRadarDetach);
  // A second detach changes nothing and is not counted.
  detach(r);
  EXPECT_EQ(r->state, kRadarDetach);
  EXPECT_EQ(radar_zonbie_count, zombies + 1);
  // The end takes two steps: after 1.2 seconds the detached radar is a zombie but still listed,
  // and after 2.2 seconds in all it is gone.
  run_for_seconds(1.2);
  ASSERT_TRUE(radar_test::radar_listed(r));
  EXPECT_EQ(r->state, kRadarZombie);
  run_for_seconds(1.0);
  EXPECT_FALSE(radar_test::radar_listed(r));
  EXPECT_EQ(radar_zonbie_count, zombies);
}

TEST(RadarEngine, ZombieStaysWhileAQueueHoldsAnItemOrALumpWorkerRuns) {
  radar* r = make_radar();
  queue_node* item = nullptr;
  ASSERT_TRUE(in_task([&] {
    item = new_queue_node(sizeof(queue_node));
    ASSERT_EQ(insert_queue(&r->insert_queue, item, kInsertAlways), 0);
  }));
  // Set by hand, with no worker behind it, so that two independent holds exist and can be released
  // one at a time.
  r->lump1_running = 1;
  detach(r);
  // An unheld radar is gone after 2.2 seconds, so still being listed after 3.2 shows that the
  // holds keep it.
  run_for_seconds(3.2);
  ASSERT_TRUE(radar_test::radar_listed(r));
  EXPECT_EQ(r->state, kRadarZombie);
  ASSERT_TRUE(in_task([&] {
    // The node comes back to the caller, who frees it; the queue is empty from here on.
    queue_node* taken = delete_queue(&r->insert_queue, nullptr, nullptr, 0);
    EXPECT_EQ(taken, item);
    d_f_ree(taken);
  }));
  run_for_seconds(2.0);
  // The lump worker still holds an item of this radar.
  ASSERT_TRUE(radar_test::radar_listed(r));
  r->lump1_running = 0;
  // The radar is already a zombie, so a single step of the clock is enough once the last hold is
  // gone.
  run_for_seconds(1.2);
  EXPECT_FALSE(radar_test::radar_listed(r));
}

TEST(RadarEngine, OpenFrameCarriesARunningRadarThatDetachesOnClose) {
  daviri_flame* frame = nullptr;
  ASSERT_TRUE(in_task([&] { frame = wf_open(); }));
  ASSERT_NE(frame, nullptr);
  auto* r = static_cast<radar*>(frame->radar);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->frame, frame);
  EXPECT_EQ(r->state, kRadarRunning);
  EXPECT_EQ(frame->radar_argument, reinterpret_cast<std::intptr_t>(r));
  // Event 6 asks for a forced window-management pass.
  r->flags = kRadarCurrentLayer;
  ASSERT_TRUE(in_task([&] { frame->radar_event(frame, 6, nullptr, frame->radar_argument); }));
  // The flags held only kRadarCurrentLayer before the event, so this mask shows both effects: the
  // forced bit is set and the current-layer bit is cleared.
  EXPECT_EQ(r->flags & (kRadarForcedPass | kRadarCurrentLayer), kRadarForcedPass);
  ASSERT_TRUE(in_task([&] { wf_close(frame); }));
  EXPECT_EQ(r->state, kRadarDetach);
  run_for_seconds(2.5);
  EXPECT_FALSE(radar_test::radar_listed(r));
}

// Whether kind `wanted` may enter while kind `held` is inside.
TEST(RadarEngine, TaskExclusionMatrix) {
  // The kinds form two groups that shut each other out, {0, 3} and {1, 2, 5}; within a group all
  // may be inside together, the same kind twice included. Kind 4 enters beside nothing.
  const int beside[kTaskKinds][kTaskKinds] = {
      // wanted: 0  1  2  3  4  5
      {1, 0, 0, 1, 0, 0},  // held 0 min-route
      {0, 1, 1, 0, 0, 1},  // held 1 window management
      {0, 1, 1, 0, 0, 1},  // held 2 loading
      {1, 0, 0, 1, 0, 0},  // held 3 query trigger
      {0, 0, 0, 0, 0, 0},  // held 4 remake: alone, even without a second remake
      {0, 1, 1, 0, 0, 1},  // held 5 insertion
  };
  radar* r = make_radar();
  ASSERT_TRUE(in_task([&] {
    for (int held = 0; held < kTaskKinds; ++held) {
      EXPECT_EQ(rc_task_lock_check(r, held), 0) << held;
      rc_task_lock(r, held);
      EXPECT_EQ(r->task_bits, 1u << held);
      // The asking task is the one that holds the lock, so a task's own holds count against it as
      // well: with kind 4 held, the check refuses kind 4 to its own holder. The check takes
      // nothing, which is why one unlock clears the bits afterwards.
      for (int wanted = 0; wanted < kTaskKinds; ++wanted)
        EXPECT_EQ(rc_task_lock_check(r, wanted), beside[held][wanted] ? 0 : -1) << held << " " << wanted;
      rc_task_unlock(r, held);
      EXPECT_EQ(r->task_bits, 0u);
    }
  }));
  detach(r);
}

TEST(RadarEngine, WaitingKindsEnterWhenTheOthersLeave) {
  radar* r = make_radar();
  std::vector<std::string> order;
  ASSERT_TRUE(in_task([&] {
    rc_task_lock(r, kTaskLoading);
    // The two waiting tasks add 1 and 10, so the sum tells who got in: 1 or 10 for one of them, 11
    // for both.
    create_task(
        [](void* a) {
          auto* rr = static_cast<radar*>(a);
          rc_task_lock(rr, kTaskMinRoute);
          rr->first_reso += 1;  // entered
          rc_task_unlock(rr, kTaskMinRoute);
        },
        r, 3, "min-route");
    create_task(
        [](void* a) {
          auto* rr = static_cast<radar*>(a);
          rc_task_lock(rr, kTaskRemake);
          rr->first_reso += 10;
          rc_task_unlock(rr, kTaskRemake);
        },
        r, 3, "remake");
    sleep_sec(1);
    // Neither a min-route pass nor the remake enters beside a loading pass.
    EXPECT_EQ(r->first_reso, 0.0f);
    // A second loading pass does.
    EXPECT_EQ(rc_task_lock_check(r, kTaskLoading), 0);
    rc_task_unlock(r, kTaskLoading);
    sleep_sec(1);
    // Kinds 0 and 4 exclude each other too, so the tasks entered one after the other; the sum is
    // 11 in either order.
    EXPECT_EQ(r->first_reso, 11.0f);
    EXPECT_EQ(r->task_bits, 0u);
  }));
  detach(r);
}

TEST(RadarEngine, ReleasingAKindNotHeldIsIgnored) {
  radar* r = make_radar();
  ASSERT_TRUE(in_task([&] {
    // Nothing is held yet, and the release must leave the count at 0 instead of taking it to -1.
    rc_task_unlock(r, kTaskWindow);
    EXPECT_EQ(r->task_bits, 0u);
    EXPECT_EQ(r->task_counts[kTaskWindow], 0);
    rc_task_lock(r, kTaskWindow);
    // Holds of one kind are counted while the bit stays the same, so the bit may clear only with
    // the last release.
    rc_task_lock(r, kTaskWindow);
    rc_task_unlock(r, kTaskWindow);
    // Still held once.
    EXPECT_EQ(r->task_bits, 1u << kTaskWindow);
    EXPECT_EQ(rc_task_lock_check(r, kTaskMinRoute), -1);
    // Another task cannot release this task's hold.
    create_task([](void* a) { rc_task_unlock(static_cast<radar*>(a), kTaskWindow); }, r, 4, "stranger");
    sleep_sec(1);
    EXPECT_EQ(r->task_bits, 1u << kTaskWindow);
    rc_task_unlock(r, kTaskWindow);
    // One release more than there were locks; the count must not fall below 0.
    rc_task_unlock(r, kTaskWindow);
    EXPECT_EQ(r->task_bits, 0u);
    EXPECT_GE(r->task_counts[kTaskWindow], 0);
  }));
  detach(r);
}

TEST(RadarEngine, BaseUrlLockNestsForTheWriter) {
  radar* r = make_radar();
  ASSERT_TRUE(in_task([&] {
    wlock_base_url(r, "test");
    wlock_base_url(r, "test");
    // The count's sign tells the mode: a writer's nesting depth is negative, -2 after two locks,
    // and readers count upwards from 0.
    EXPECT_EQ(r->base_lock_count, -2);
    rlock_base_url(r, "test");  // the writer's read lock is one more level
    EXPECT_EQ(r->base_lock_count, -3);
    // A reader of another task waits for the writer.
    create_task(
        [](void* a) {
          auto* rr = static_cast<radar*>(a);
          rlock_base_url(rr, "reader");
          rr->win_reso = 1;
          sleep_sec(2);
          unlock_base_url(rr);
        },
        r, 3, "reader");
    sleep_sec(1);
    EXPECT_EQ(r->win_reso, 0.0f);
    unlock_base_url(r);
    unlock_base_url(r);
    sleep_sec(1);
    // Two of the three levels are released, so the count is -1 and the reader has to go on
    // waiting.
    EXPECT_EQ(r->win_reso, 0.0f);
    unlock_base_url(r);
    EXPECT_EQ(r->base_lock_count, 0);
    sleep_sec(1);
    EXPECT_EQ(r->win_reso, 1.0f);
    EXPECT_EQ(r->base_lock_count, 1);
    // The writer waits until no reader is left.
    wlock_base_url(r, "test");
    // The reader keeps its lock for 2 seconds and had about one left, so reaching -1 here means
    // that the call above waited for it.
    EXPECT_EQ(r->base_lock_count, -1);
    unlock_base_url(r);
    EXPECT_EQ(r->base_lock_owner, nullptr);
  }));
  detach(r);
}

namespace {

int g_indicate_calls = 0;
radar_indicate g_last{};

// Keeps a copy of the counters for the test to compare, then takes the locks a real callback might
// need. Were the event raised with one of them still held, the calls below could block.
void count_indicate(radar_indicate* counts, void* arg) {
  ++g_indicate_calls;
  g_last = *counts;
  // The radar's lock is free: its public operations work from here.
  auto* r = static_cast<radar*>(arg);
  query_thread* chain = rc_get_q_thread(r);
  free_query_thread(chain);
  if (r->frame != nullptr) {
    wf_lock(r->frame);
    wf_unlock(r->frame);
  }
}

}  // namespace

TEST(RadarEngine, CopyRiRaisesOnlyOnChange) {
  daviri_flame* frame = nullptr;
  ASSERT_TRUE(in_task([&] { frame = wf_open(); }));
  auto* r = static_cast<radar*>(frame->radar);
  // The counter is global and outlives a test, so it starts afresh here.
  g_indicate_calls = 0;
  ASSERT_TRUE(in_task([&] {
    rc_set_indicate_event(r, &count_indicate, r);
    radar_indicate fresh{};
    i_lock_task(radar_lock);
    _call_indicate_event(r, copy_ri(&r->loading_counts, &fresh));
    i_unlock_task(radar_lock, "test");
    EXPECT_EQ(g_indicate_calls, 0);
    for (int i = 0; i < kIndicateCounters; ++i) fresh.count[i] = 100 + i;
    // Counter 0 now differs on the two sides, 7 against 100, so the value the callback sees tells
    // whether it was copied.
    r->loading_counts.count[0] = 7;
    i_lock_task(radar_lock);
    const int changed = copy_ri(&r->loading_counts, &fresh);
    EXPECT_EQ(changed, 1);
    // Entered with radar_lock held and left with it released, so no unlock follows. The form with
    // the underscore leaves the unlocking to its caller, as above and below.
    call_indicate_event(r, changed);
    EXPECT_EQ(g_indicate_calls, 1);
    // Counters 1 to 14 were copied; 0 and 15 to 18 were not touched.
    EXPECT_EQ(g_last.count[0], 7);
    for (int i = 1; i <= 14; ++i) EXPECT_EQ(g_last.count[i], 100 + i);
    for (int i = 15; i < kIndicateCounters; ++i) EXPECT_EQ(g_last.count[i], 0);
    // Equal counters: no change, no event.
    i_lock_task(radar_lock);
    _call_indicate_event(r, copy_ri(&r->loading_counts, &fresh));
    i_unlock_task(radar_lock, "test");
    EXPECT_EQ(g_indicate_calls, 1);
  }));
  ASSERT_TRUE(in_task([&] { wf_close(frame); }));
}

TEST(RadarEngine, CallbacksOnADetachingRadarAreNotSet) {
  radar* r = make_radar();
  detach(r);
  ASSERT_TRUE(in_task([&] { rc_set_indicate_event(r, &count_indicate, r); }));
  EXPECT_EQ(r->indicate_fn, nullptr);
}

TEST(RadarEngine, QueryModeWaitsForTheLoadingPass) {
  radar* r = make_radar();
  ASSERT_TRUE(in_task([&] {
    set_l_mode(r);
    create_task(
        [](void* a) {
          auto* rr = static_cast<radar*>(a);
          set_q_mode(rr);
          // The mark tells three cases apart: 0 while still waiting, 1 when the loading pass had
          // ended by the time set_q_mode returned, -1 when it returned too early.
          rr->win_reso = rr->l_mode == 0 ? 1.0f : -1.0f;
        },
        r, 3, "zoom");
    sleep_sec(1);
    // The mode is raised before the wait, so it already reads 1 while the zoom task is blocked.
    EXPECT_EQ(r->q_mode, 1);
    EXPECT_EQ(r->win_reso, 0.0f);
    reset_l_mode(r);
    sleep_sec(1);
    EXPECT_EQ(r->win_reso, 1.0f);
    reset_q_mode(r);
    EXPECT_EQ(r->q_mode, 0);
  }));
  detach(r);
}
