// Frames: ids, sequence numbers, states, status records and the zombie
// stages on the injected clock.
#include "tests/viewer/frame/frame_test_support.h"

#include "viewer/frame/frame_tasks.h"

#include <gtest/gtest.h>

#include <climits>

using namespace frame_test;

namespace {

// SetUp calls start() before each test, but start() does its work once per binary. The frame list,
// the id counter and the clock therefore carry over from one test to the next.
class Frames : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
};

// Compares addresses and never reads through frame, so a test may ask about a frame that has
// already been freed.
bool listed(daviri_flame* frame) {
  for (daviri_flame* f = daviri_flame_list; f != nullptr; f = f->next)
    if (f == frame) return true;
  return false;
}

TEST_F(Frames, IdsWrapToOneAndSkipIdsInUse) {
  ASSERT_TRUE(in_task([] {
    daviri_flame* first = wf_new_qf();
    EXPECT_GT(first->id, 0);
    // system_qfid holds the last id given out, so INT_MAX - 1 makes the next one INT_MAX.
    system_qfid = INT_MAX - 1;
    daviri_flame* last = wf_new_qf();
    EXPECT_EQ(last->id, INT_MAX);
    // The next id wraps to 1; a frame holding 1 is skipped.
    const std::int32_t held = first->id;
    // Puts the counter one step before held: a held id of 5 gives 4, and a held id of 1 gives
    // INT_MAX, which wraps to 1. Either way held is the first id tried and has to be passed over.
    system_qfid = held - 1 == 0 ? INT_MAX : held - 1;
    daviri_flame* after = wf_new_qf();
    EXPECT_NE(after->id, held);
    EXPECT_EQ(wf_get_qf_from_id(held), first);
    for (daviri_flame* f : {first, last, after}) wf_close(f);
  }));
  settle();
}

TEST_F(Frames, SequenceNumbersStartAtOneAndWrap) {
  ASSERT_TRUE(in_task([] {
    daviri_flame* frame = wf_new_qf();
    EXPECT_EQ(_get_env_seq(frame), 1);
    EXPECT_EQ(_get_env_seq(frame), 2);
    // seq holds the number the next call returns, not the last one returned, so INT_MAX itself
    // still comes out before the wrap to 1.
    frame->seq = INT_MAX;
    EXPECT_EQ(_get_env_seq(frame), INT_MAX);
    EXPECT_EQ(_get_env_seq(frame), 1);
    wf_close(frame);
  }));
  settle();
}

TEST_F(Frames, StatusRequestsFollowTheStateRule) {
  ASSERT_TRUE(in_task([] {
    EXPECT_EQ(wf_close(nullptr), 0);
    daviri_flame* frame = wf_open();
    EXPECT_EQ(frame->status, kFrameOpen);
    EXPECT_EQ(wf_get_qf_from_id(frame->id), frame);
    // A zombie request on an open frame closes it.
    frame_status record;
    wf_init_status(&record);
    // s.flags names the fields of the record that count, here the code alone.
    record.s.flags = kStatusCode;
    record.code = kFrameZombie;
    EXPECT_GT(wf_set_status(frame, &record), 0);
    EXPECT_EQ(frame->status, kFrameClosed);
    EXPECT_EQ(wf_get_qf_from_id(frame->id), nullptr);
    // The frame is closed already, so a second close returns 0, and its report comes back with no
    // flag set.
    EXPECT_EQ(wf_close(frame), 0);
    frame_status report;
    wf_status(frame, &report);
    EXPECT_EQ(report.s.flags, 0u);
    wf_free_status(&report);
  }));
  settle();
}

TEST_F(Frames, SizesOutsideTheLimitsAreRefused) {
  ASSERT_TRUE(in_task([] {
    daviri_flame* frame = open_frame(40, 30);
    // Sides of 1 and 16384 pass, 0 and 16385 do not. The last row leaves the frame at 64 by 48,
    // which is the size the report after the loop must give.
    struct Row {
      int width, height;
      bool accepted;
    } rows[] = {{0, 30, false}, {-5, 30, false}, {40, 16385, false}, {16384, 1, true}, {64, 48, true}};
    for (const Row& row : rows) {
      // A refused request returns -1 and must leave both sides as they were, so they are read
      // before it.
      const int before_w = frame->width, before_h = frame->height;
      frame_status record;
      wf_init_status(&record);
      record.s.flags = kStatusWidth | kStatusHeight;
      record.s.width = row.width;
      record.s.height = row.height;
      const std::int32_t seq = wf_set_status(frame, &record);
      if (row.accepted) {
        EXPECT_GT(seq, 0) << row.width << "x" << row.height;
        EXPECT_EQ(frame->width, row.width);
      } else {
        EXPECT_EQ(seq, -1) << row.width << "x" << row.height;
        EXPECT_EQ(frame->width, before_w);
        EXPECT_EQ(frame->height, before_h);
      }
    }
    frame_status report;
    wf_status(frame, &report);
    EXPECT_EQ(report.s.width, 64);
    EXPECT_EQ(report.s.height, 48);
    // The report on an open frame has its eleven low flag bits set; the option is the 1 that
    // open_frame asked for.
    EXPECT_EQ(report.s.flags & 0x7ffu, 0x7ffu);
    EXPECT_EQ(report.option, 1);
    wf_free_status(&report);
    wf_close(frame);
  }));
  settle();
}

TEST_F(Frames, ZombieStagesOnTheInjectedClock) {
  // Declared outside the tasks because the close, the unlock and the checks happen in separate
  // steps with the loop run between them.
  daviri_flame* frame = nullptr;
  ASSERT_TRUE(in_task([&] {
    frame = open_frame(20, 20);
    // The change lock held when the zombie tick runs keeps it closed.
    wf_close(frame);
    wf_lock(frame);
  }));
  settle();
  EXPECT_EQ(frame->status, kFrameClosed);
  ASSERT_TRUE(in_task([&] {
    // Not the holder's task, but the record is released all the same.
    ch_unlock(&frame->wf_lock);
  }));
  run_for_seconds(2);
  settle();
  // Idle at once: a zombie is freed at the first run that finds it idle,
  // before its deadline.
  EXPECT_FALSE(listed(frame));
}

TEST_F(Frames, ABusyZombieTurnsDeadAfterItsDeadlineAndIsFreedWhenIdle) {
  daviri_flame* frame = nullptr;
  ASSERT_TRUE(in_task([&] { frame = open_frame(20, 20); }));
  // An exclusive word held keeps the zombie alive.
  frame->ex = 1;
  ASSERT_TRUE(in_task([&] { wf_close(frame); }));
  run_for_seconds(2);
  settle();
  ASSERT_TRUE(listed(frame));
  EXPECT_EQ(frame->status, kFrameZombie);
  // The deadline is counted on the frame clock, which run_for_seconds does not move. If now is
  // 1000 the deadline is 1120, and adding 121 below gives 1121, just past it.
  EXPECT_EQ(frame->zombie_deadline, now + 120);
  now += 121;
  run_for_seconds(2);
  settle();
  // Passing the deadline changes the state but does not free the frame while ex is still set;
  // clearing ex lets the next run free it.
  ASSERT_TRUE(listed(frame));
  EXPECT_EQ(frame->status, kFrameDead);
  frame->ex = 0;
  run_for_seconds(2);
  settle();
  EXPECT_FALSE(listed(frame));
}

TEST_F(Frames, AFrameWithAnIdleStructureTaskIsFreedAfterClosing) {
  daviri_flame* frame = nullptr;
  ASSERT_TRUE(in_task([&] { frame = open_frame(20, 20); }));
  run_for_seconds(3);
  settle();
  ASSERT_GT(frame->ls_idle, 0) << "the 1-second tick started a structure task, which waits for requests";
  ASSERT_TRUE(in_task([&] { wf_close(frame); }));
  run_for_seconds(3);
  settle();
  EXPECT_FALSE(listed(frame));
}

TEST_F(Frames, WalksFollowTheMask) {
  ASSERT_TRUE(in_task([] {
    daviri_flame* a = wf_new_qf();
    daviri_flame* b = wf_open();
    int seen_open = 0, seen_new = 0;
    // The callback counts through the pointer handed to the walk and returns 0 so that the walk
    // goes on.
    wf_apply_all_qf([](daviri_flame* f, void* n) { *static_cast<int*>(n) += f->status == kFrameOpen; return 0; },
                    &seen_open, kFrameOpen, 0);
    wf_apply_all_qf([](daviri_flame* f, void* n) { *static_cast<int*>(n) += f->status == kFrameNew; return 0; },
                    &seen_new, kFrameNew, 1);
    // At least one rather than exactly one, since the list is shared by the whole binary and may
    // hold frames of other tests.
    EXPECT_GE(seen_open, 1);
    EXPECT_GE(seen_new, 1);
    // A non-zero result of the callback becomes the result of the walk.
    EXPECT_EQ(wf_apply_all_qf([](daviri_flame*, void*) { return -7; }, nullptr, kFrameOpen, 0), -7);
    wf_close(a);
    wf_close(b);
  }));
  settle();
}

}  // namespace
