// The frames' tasks: load tasks wait for the option word, structure tasks
// browse the layers on request, a frame's first one at once, and the
// 1-second tick keeps at most four per frame.
#include "tests/viewer/frame/frame_test_support.h"

#include "viewer/frame/frame_tasks.h"

#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"

#include <gtest/gtest.h>

using namespace frame_test;

namespace {

constexpr std::uint32_t kPlane = 0x01000000;

class Tasks : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
};

TEST_F(Tasks, NothingIsRedrawnWhileTheOptionWordIsZero) {
  Coordinate a("http://h/a.crd", kPlane);
  set_painter(a.get(), [](qz_point) { return 0x3ffu; });
  daviri_flame* f = nullptr;
  std::int32_t id = 0;
  const int before = draw_calls();
  ASSERT_TRUE(in_task([&] {
    f = open_frame(40, 40);
    f->option = 0;
    id = add_layer(f, a.get(), 1.0f);
  }));
  run_for_seconds(5);
  EXPECT_EQ(draw_calls(), before);
  f->option = 1;
  run_for_seconds(2);
  settle();
  EXPECT_GT(draw_calls(), before);
  ASSERT_TRUE(in_task([&] {
    wf_lock(f);
    EXPECT_EQ(_get_wf_ptr(f, id)->pixels[0] & ~kCellStale, 0x3ffu);
    wf_unlock(f);
    wf_close(f);
  }));
  settle();
}

TEST_F(Tasks, StructureRequestsAreBrowsedAndTheTickStartsAtMostFourTasks) {
  Coordinate a("http://h/a.crd", kPlane), b("http://h/b.crd", kPlane), c("http://h/c.crd", kPlane),
      d("http://h/d.crd", kPlane), e("http://h/e.crd", kPlane), g("http://h/g.crd", kPlane);
  daviri_flame* f = nullptr;
  static int gate = 0;
  int busy = 0, most = 0;
  bool hold = true;
  std::int32_t seen_layer = 0;
  float seen_weight = 0;
  set_browse_hook([&](browse_record* record) {
    if (seen_layer == 0) {
      seen_layer = record->layer_id;
      seen_weight = record->sample.resolutions[32];
    }
    ++busy;
    most = std::max(most, busy);
    while (hold) i_sleep_task(&gate, nullptr);
    --busy;
  });
  const int before = browse_calls();
  std::int32_t id = 0;
  ASSERT_TRUE(in_task([&] {
    f = open_frame(40, 40);
    id = add_layer(f, a.get(), 1.0f, nullptr, 0, 0, 0, 3);
    for (Coordinate* more : {&b, &c, &d, &e, &g}) add_layer(f, more->get(), 1.0f);
  }));
  // Requests keep coming while every browse is held up.
  for (int second = 0; second < 12; ++second) {
    ASSERT_TRUE(in_task([&] { assert_ls(f, 2); }));
    run_for_seconds(1);
  }
  EXPECT_GT(browse_calls(), before);
  EXPECT_EQ(seen_layer, id);
  EXPECT_FLOAT_EQ(seen_weight, 3.0f);
  EXPECT_LE(f->ls_idle + f->ls_busy_tasks, kMaxStructureTasksPerTick);
  // Six layers held up: the tick's limit is what keeps the browses at four.
  EXPECT_EQ(most, kMaxStructureTasksPerTick);
  hold = false;
  wakeup_task(&gate);
  run_for_seconds(3);
  settle();
  set_browse_hook(nullptr);
  ASSERT_TRUE(in_task([&] { wf_close(f); }));
  run_for_seconds(3);
  settle();
}

TEST_F(Tasks, AFramesFirstStructureRequestIsBrowsedBeforeTheTickComesRound) {
  Coordinate a("http://h/first.crd", kPlane);
  int browsed = 0;
  set_browse_hook([&](browse_record*) { ++browsed; });
  daviri_flame* f = nullptr;
  // The tick is taken away while the frame is new, so that only the
  // request itself can start the pass.
  ASSERT_TRUE(in_task([&] {
    del_tick(&load_structure_tick);
    f = open_frame(40, 40);
  }));
  settle();
  // No request yet: no structure task of its own.
  EXPECT_EQ(f->ls_idle + f->ls_busy_tasks, 0);
  // Adding the layer requests a pass.
  ASSERT_TRUE(in_task([&] { add_layer(f, a.get(), 1.0f); }));
  settle();
  EXPECT_EQ(browsed, 1);
  EXPECT_EQ(f->ls_idle + f->ls_busy_tasks, 1);
  // Further requests go to that task; none starts another one.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(in_task([&] { assert_ls(f, 1); }));
  settle();
  EXPECT_GE(browsed, 2);
  EXPECT_EQ(f->ls_idle + f->ls_busy_tasks, 1);
  set_browse_hook(nullptr);
  ASSERT_TRUE(in_task([&] {
    init_load_structure();
    wf_close(f);
  }));
  run_for_seconds(3);
  settle();
}

}  // namespace
