// An idle switch and a local one: each entry answers what the direct
// frame call answers on a twin frame given the same steps.
#include "tests/app/mapframe/switch_test_support.h"
#include "tests/viewer/radar/radar_test_support.h"

#include "viewer/frame/gesture/click.h"
#include "viewer/frame/gesture/gestures.h"
#include "viewer/frame/gesture/lookups.h"
#include "viewer/frame/gesture/selection.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/switch/rc_warp.h"

#include <gtest/gtest.h>

using namespace switch_test;

namespace {

constexpr std::uint32_t kPlaneGeometry = 0x01000000;

// The flags name the fields that are set, and the values match what size_switch gives the switch.
// The one difference is the callback, which is left out here, so the twin's events do not land in
// seen_events.
void size_frame(daviri_flame* frame) {
  frame_status record;
  wf_init_status(&record);
  record.s.flags = kStatusWidth | kStatusHeight | kStatusOption;
  record.s.width = kWidth;
  record.s.height = kHeight;
  record.option = 1;
  wf_set_status(frame, &record);
}

// Floats are compared exactly, not within a tolerance: the twin has been given the same steps with
// the same numbers, so its arithmetic has to come out bit for bit the same. The step name is
// printed on failure to tell which stage parted the two.
void expect_same_status(flame_switch* sw, daviri_flame* twin, const char* step) {
  frame_status a, b;
  EXPECT_EQ(call_wf_status(sw, &a, 1), 0) << step;
  wf_init_status(&b);
  wf_status(twin, &b);
  EXPECT_EQ(a.s.flags, b.s.flags) << step;
  EXPECT_EQ(a.s.layer_count, b.s.layer_count) << step;
  EXPECT_EQ(a.s.width, b.s.width) << step;
  EXPECT_EQ(a.s.height, b.s.height) << step;
  EXPECT_EQ(a.s.centre_x, b.s.centre_x) << step;
  EXPECT_EQ(a.s.centre_y, b.s.centre_y) << step;
  EXPECT_EQ(a.s.resolution, b.s.resolution) << step;
  EXPECT_EQ(a.s.angle, b.s.angle) << step;
  EXPECT_EQ(a.busy, b.busy) << step;
  wf_free_status(&a);
  wf_free_status(&b);
}

// The answers are compared as well as the cells. They are sequence numbers, so a gesture made on
// one frame but not on the other can show here even where the pictures agree.
void expect_same_redraw(flame_switch* sw, daviri_flame* twin, const char* step) {
  daviri_plane a, b;
  const std::int32_t sa = call_wf_redraw(sw, &a, 0, 0, kWidth, kHeight);
  const std::int32_t sb = wf_redraw(twin, &b, 0, 0, kWidth, kHeight);
  EXPECT_EQ(sa, sb) << step;
  EXPECT_EQ(a.kind, b.kind) << step;
  EXPECT_EQ(a.x0, b.x0) << step;
  EXPECT_EQ(a.y1, b.y1) << step;
  EXPECT_EQ(a.pixels, b.pixels) << step;
}

// An idle switch has two ways of saying nothing: status, warp and loading status fail with -1,
// while gestures, redraw and settings answer 0 and the query lookup gives null.
TEST(SwitchIdle, AnswersTheNeutralValues) {
  ASSERT_TRUE(in_task([] {
    flame_switch sw;
    frame_status status;
    wf_init_status(&status);
    // Set beforehand so that the zeros checked below prove the failing call resets the caller's
    // record instead of leaving it alone.
    status.s.width = 7;
    status.s.flags = kStatusWidth;
    EXPECT_EQ(call_wf_status(&sw, &status, 1), -1);
    EXPECT_EQ(status.s.width, 0);
    EXPECT_EQ(status.s.flags, 0u);
    EXPECT_EQ(call_wf_set_status(&sw, &status), 0);
    EXPECT_EQ(call_wf_move(&sw, 0, 0, 5, 5), 0);
    EXPECT_EQ(call_wf_zoom(&sw, nullptr, 2.0f), 0);
    EXPECT_EQ(call_wf_rotate(&sw, 0, 0, 5, 5), 0);
    daviri_plane plane;
    EXPECT_EQ(call_wf_redraw(&sw, &plane, 0, 0, 10, 10), 0);
    EXPECT_EQ(call_wf_click(&sw, nullptr, nullptr, 1, 1), 0);
    EXPECT_EQ(call_wf_purge_select(&sw), 0);
    EXPECT_EQ(call_wf_set_overlay(&sw, radar_test::LStr("http://h/a.crd"), 0x40, 0x40), 0);
    EXPECT_EQ(call_wf_radar_get_query(&sw), nullptr);
    EXPECT_EQ(call_wf_radar_delete_query(&sw, -1), 0);
    EXPECT_EQ(call_wf_radar_warp(&sw, 2, nullptr, nullptr, 1, 0, radar_test::LStr("http://h/a.crd")), -1);
    switch_loading_status loading;
    EXPECT_EQ(call_wf_loading_status(&sw, &loading), -1);
  }));
}

// Both frames draw from one coordinate, so a difference in cells can come from the frames alone.
// Each gesture is made in one task, settle runs between the tasks, and the next task compares.
TEST(SwitchLocal, EachCallAnswersWhatTheDirectCallAnswersOnATwin) {
  start();
  frame_test::Coordinate& base = lasting_coordinate("http://h/twin.crd");
  paint_by_position(base.get());
  flame_switch sw;
  daviri_flame* twin = nullptr;
  ASSERT_TRUE(in_task([&] {
    ASSERT_EQ(call_wf_set_flame_switch(&sw, kSwitchLocal, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(sw.local, nullptr);
    ASSERT_NE(sw.local->radar, nullptr);
    twin = wf_open();
    size_switch(&sw);
    size_frame(twin);
    // The layer goes straight onto the frame inside the switch, not through a switch call, so
    // later answers must come from that very frame.
    add_twin_layer(sw.local, base.get());
    add_twin_layer(twin, base.get());
  }));
  frame_test::settle();
  ASSERT_TRUE(in_task([&] {
    expect_same_status(&sw, twin, "opened");
    expect_same_redraw(&sw, twin, "opened");
    // A drag of ten cells to the right. The two calls in one comparison may run in either order,
    // which is harmless as they work on separate frames.
    EXPECT_EQ(call_wf_move(&sw, 3, 4, 13, 4), wf_move(twin, 3, 4, 13, 4));
  }));
  frame_test::settle();
  ASSERT_TRUE(in_task([&] {
    expect_same_redraw(&sw, twin, "moved");
    expect_same_status(&sw, twin, "moved");
    EXPECT_EQ(call_wf_zoom(&sw, nullptr, 2.0f), wf_zoom(twin, nullptr, 2.0f));
  }));
  frame_test::settle();
  ASSERT_TRUE(in_task([&] {
    expect_same_redraw(&sw, twin, "zoomed");
    const std::int32_t seq = call_wf_rotate(&sw, 40, 20, 30, 35);
    // Without this, two frames that both refused with 0 would count as equal.
    EXPECT_GT(seq, 0);
    EXPECT_EQ(seq, wf_rotate(twin, 40, 20, 30, 35));
  }));
  frame_test::settle();
  ASSERT_TRUE(in_task([&] {
    expect_same_redraw(&sw, twin, "rotated");
    expect_same_status(&sw, twin, "rotated");
    EXPECT_EQ(call_wf_purge_select(&sw), wf_purge_select(twin));
    radar_test::LStr url("http://h/twin.crd"), other("http://h/none.crd");
    EXPECT_EQ(call_wf_set_overlay(&sw, url, 0x40, 0x40), wf_set_overlay(twin, url, 0x40, 0x40));
    // No layer on the frame carries this URL, so there is nothing to lay over and the answer is
    // -1.
    EXPECT_EQ(call_wf_set_overlay(&sw, other, 0x40, 0x40), -1);
    const float point[2] = {10, 12};
    EXPECT_EQ(call_wf_radar_warp(&sw, kWarpPoint, nullptr, point, 2, 0, url),
              rc_warp(static_cast<radar*>(twin->radar), kWarpPoint, nullptr, point, 2, 0, url));
    // A point warp needs its point; the resource warp that follows passes null as well and is held
    // to whatever the twin answers.
    EXPECT_EQ(call_wf_radar_warp(&sw, kWarpPoint, nullptr, nullptr, 2, 0, url), -1);
    EXPECT_EQ(call_wf_radar_warp(&sw, kWarpResource, nullptr, nullptr, 2, 0, url),
              rc_warp(static_cast<radar*>(twin->radar), kWarpResource, nullptr, nullptr, 2, 0, url));
    switch_loading_status loading;
    EXPECT_EQ(call_wf_loading_status(&sw, &loading), 0);
  }));
  frame_test::settle();
  ASSERT_TRUE(in_task([&] {
    expect_same_status(&sw, twin, "warped");
    frame_status status;
    call_wf_status(&sw, &status, 1);
    // Checked against plain numbers too, since a twin that failed in the same way would agree.
    // They are the point (10, 12) and the resolution 2 passed to the point warp.
    EXPECT_FLOAT_EQ(status.s.centre_x, 10);
    EXPECT_FLOAT_EQ(status.s.centre_y, 12);
    EXPECT_FLOAT_EQ(status.s.resolution, 2);
    wf_free_status(&status);
    expect_same_redraw(&sw, twin, "warped");
    // Going idle releases the switch's own frame. The twin belongs to no switch and has to be
    // closed by hand.
    EXPECT_EQ(call_wf_set_flame_switch(&sw, kSwitchIdle, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sw.local, nullptr);
    EXPECT_EQ(sw.mode, kSwitchIdle);
    wf_close(twin);
  }));
  frame_test::settle();
}

}  // namespace
