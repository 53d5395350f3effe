// Gestures on the map-frame widget against the recording test frame: the
// grab preview with its border-average gap, one move per drag, clicks,
// zoom clicks committed together, rotation, the resting pointer and
// resizes.
#include "tests/app/mapframe/flame_test_support.h"

#include "host/stream.h"
#include "toolkit/controls/button.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/draw/vmouse_event.h"
#include "toolkit/image/vimage.h"
#include "viewer/frame/gesture/gesture_index.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace flame_test;

// The average border colour of the test frame's 600 x 400 picture.
std::uint32_t frame_border_average() {
  std::uint64_t sum[3] = {};
  auto add = [&](int x, int y) {
    std::uint32_t p = frame_word(x, y);
    sum[0] += (p >> 16) & 0xFF, sum[1] += (p >> 8) & 0xFF, sum[2] += p & 0xFF;
  };
  // Both loops pass over the four corners, so each corner counts twice; the divisor 2 * (600 +
  // 400) = 2000 counts them the same way.
  for (int x = 0; x < 600; ++x) add(x, 0), add(x, 399);
  for (int y = 0; y < 400; ++y) add(0, y), add(599, y);
  const std::uint64_t n = 2 * (600 + 400);
  // Each channel is summed and divided on its own, fractions dropped, so none spills into its
  // neighbour; the alpha byte is set to opaque.
  return 0xFF000000u | std::uint32_t(sum[0] / n) << 16 | std::uint32_t(sum[1] / n) << 8 | std::uint32_t(sum[2] / n);
}

TEST(FlameGesture, GrabDragPreviewsTheShiftWithTheBorderAverageAndCommitsOneMove) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    frame().clear();
    mouse(widget, V_MOUSE_PRESS, 100, 100);
    mouse(widget, V_MOUSE_MOVE, 104, 102);
    mouse(widget, V_MOUSE_MOVE, 110, 105);
    // Mid-drag: the picture shifted by (+10, +5), the gap in the average.
    EXPECT_EQ(picture_word(widget, 200, 150), frame_word(190, 145));
    // With a shift of (10, 5) this is the first cell that has a source, (10 - 10, 5 - 5) = (0, 0).
    // One column to the left, x = 9, or one row up, y = 4, already lies in the gap.
    EXPECT_EQ(picture_word(widget, 10, 5), frame_word(0, 0));
    const std::uint32_t gap = frame_border_average();
    EXPECT_EQ(picture_word(widget, 9, 200), gap);
    EXPECT_EQ(picture_word(widget, 300, 4), gap);
    EXPECT_TRUE(frame().operations().empty()) << "nothing is committed before the release";
    mouse(widget, V_MOUSE_RELEASE, 110, 105);
    EXPECT_EQ(frame().operations(), (std::vector<std::string>{"(qv-flame-move 100 100 110 105)"}));
    EXPECT_EQ(widget->work()->preview, nullptr) << "a committed number drops the preview";
    // The frame's redraw of the moved view replaces the preview.
    interface_event_func(nullptr, 1, nullptr, reinterpret_cast<std::intptr_t>(widget->work()));
    settle_redraws(widget);
    // During the drag (5, 3) lay in the gap, since 5 < 10, so the frame's own colour here shows
    // that the shift is gone.
    EXPECT_EQ(picture_word(widget, 5, 3), frame_word(5, 3));
  }));
}

TEST(FlameGesture, PressAndReleaseWithoutAMoveIsOneClick) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    frame().clear();
    mouse(widget, V_MOUSE_PRESS, 40, 30);
    mouse(widget, V_MOUSE_RELEASE, 40, 30);
    // The list is compared whole, so a move of zero length beside the click would fail too.
    EXPECT_EQ(frame().operations(), (std::vector<std::string>{"(qv-flame-click 40 30)"}));
  }));
}

TEST(FlameGesture, AStormOfMovesPreviewsTheNewestPoint) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    frame().clear();
    mouse(widget, V_MOUSE_PRESS, 300, 200);
    for (int i = 1; i <= 1000; ++i) mouse(widget, V_MOUSE_MOVE, 300 + i % 50, 200 + i % 7);
    // The last move was (300 + 0, 200 + 6).
    EXPECT_EQ(picture_word(widget, 100, 106), frame_word(100, 100));
    mouse(widget, V_MOUSE_RELEASE, 300, 206);
    EXPECT_EQ(frame().operations(), (std::vector<std::string>{"(qv-flame-move 300 200 300 206)"}));
  }));
}

TEST(FlameGesture, RotateModeDragMakesOneRotate) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    // The mode is written straight into the widget's settings, so no button and no
    // set_flame_status call is involved.
    widget->work()->settings.select_mode = kSelectRotate;
    frame().clear();
    mouse(widget, V_MOUSE_PRESS, 400, 200);
    mouse(widget, V_MOUSE_MOVE, 400, 250);
    mouse(widget, V_MOUSE_MOVE, 390, 300);
    mouse(widget, V_MOUSE_RELEASE, 390, 300);
    std::vector<std::string> ops = frame().operations();
    ASSERT_EQ(ops.size(), 1u);
    // Only the start is compared, up to the press x of 400; rfind with position 0 matches nowhere
    // but at the front.
    EXPECT_EQ(ops[0].rfind("(qv-flame-rotate 400", 0), 0u) << ops[0];
  }));
}

TEST(FlameGesture, RotateDragPreviewIsThePictureThroughTheNewestTurnCellForCell) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    widget->work()->settings.select_mode = kSelectRotate;
    frame().clear();
    const std::uint32_t gap = frame_border_average();
    mouse(widget, V_MOUSE_PRESS, 400, 200);
    // The second and third moves refill the first one's plane in place.
    const int ends[][2] = {{400, 250}, {390, 300}, {250, 330}};
    for (const auto& end : ends) {
      mouse(widget, V_MOUSE_MOVE, end[0], end[1]);
      std::vector<std::int32_t> index(2 * 600 * 400);
      // The table runs from the press point (400, 200) to the newest end, so each preview must
      // come from the unturned picture; turns piled on one another would differ.
      ASSERT_EQ(wf_make_rotate_index(index.data(), 400, 200, float(end[0]), float(end[1]), 600, 400), 0);
      int differ = 0, gaps = 0;
      for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
          // Each cell has two entries, source x and then source y, starting at 2 * (y * 600 + x).
          // A negative source x means that the cell has no source and shows the gap.
          const std::int32_t sx = index[2 * (y * 600 + x)], sy = index[2 * (y * 600 + x) + 1];
          const std::uint32_t expected = sx < 0 ? gap : frame_word(sx, sy);
          gaps += sx < 0;
          // Differences are counted rather than expected cell by cell, so a broken preview gives
          // one report and not up to 240,000.
          differ += picture_word(widget, x, y) != expected;
        }
      EXPECT_EQ(differ, 0) << "to " << end[0] << "," << end[1];
      EXPECT_GT(gaps, 0) << "a turned picture leaves corners without source";
    }
    mouse(widget, V_MOUSE_RELEASE, 250, 330);
    EXPECT_EQ(frame().operations().size(), 1u);
  }));
}

TEST(FlameGesture, GlobeDragPreviewIsThePictureThroughTheNewestTurnCellForCell) {
  ASSERT_TRUE(run([] {
    struct FlatAgain {
      // Puts projection 1 back however the lambda is left, also when a failed ASSERT returns
      // early, so that the globe does not outlast this test.
      ~FlatAgain() { frame().projection = 1; }
    } flat_again;
    frame().projection = 2;
    // Must agree with the 150.0 given to wf_make_gmatrix_index below, or the expected table
    // describes a globe of another size.
    frame().pp_radius = 150.0f;
    VqzFlameStandard* widget = make_widget();
    frame().clear();
    const std::uint32_t gap = frame_border_average();
    mouse(widget, V_MOUSE_PRESS, 300, 200);
    // Later moves reuse the drag's depths; the last one ends off the globe
    // and leaves the picture of the one before.
    const int ends[][2] = {{320, 190}, {250, 260}, {590, 10}};
    // Kept outside the loop, unlike in the rotation test: the last end makes no table of its own
    // and is compared with that of (250, 260).
    std::vector<std::int32_t> index(2 * 600 * 400);
    for (const auto& end : ends) {
      mouse(widget, V_MOUSE_MOVE, end[0], end[1]);
      // The point (590, 10) is 290 across and 190 up from the picture's centre, about 347 away and
      // well beyond the radius of 150.
      if (end[0] != 590) {
        ASSERT_EQ(wf_make_gmatrix_index(index.data(), 300, 200, float(end[0]), float(end[1]), 150.0, 600, 400), 0);
      }
      int differ = 0, gaps = 0;
      for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
          const std::int32_t sx = index[2 * (y * 600 + x)], sy = index[2 * (y * 600 + x) + 1];
          const std::uint32_t expected = sx < 0 ? gap : frame_word(sx, sy);
          gaps += sx < 0;
          differ += picture_word(widget, x, y) != expected;
        }
      EXPECT_EQ(differ, 0) << "to " << end[0] << "," << end[1];
      // A disc of radius 150 covers about 70,700 of the 240,000 cells, so far more than half must
      // be gap.
      EXPECT_GT(gaps, 600 * 400 / 2) << "off the disc and behind the globe the gap shows";
    }
    mouse(widget, V_MOUSE_RELEASE, 250, 260);
    EXPECT_EQ(frame().operations().size(), 1u);
  }));
}

// The prefix is skipped by its length and not compared, so the operation must be a zoom; atof then
// stops at the first character after the number.
double zoom_factor(const std::string& op) { return std::atof(op.c_str() + std::string("(qv-flame-zoom ").size()); }

TEST(FlameGesture, TwoZoomClicksWithinASecondCommitOneZoomBy169) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    frame().clear();
    zoom_in(nullptr, widget->work(), nullptr);
    toolkit_qt_test::settle(200);
    zoom_in(nullptr, widget->work(), nullptr);
    EXPECT_TRUE(frame().operations().empty());
    // The previewed picture is enlarged about the centre.
    EXPECT_EQ(picture_word(widget, 300, 200), frame_word(300, 200));
    // Enlarged 1.69 times, this cell takes its colour from about (330, 230), as 50 / 1.69 is
    // nearly 30.
    EXPECT_NE(picture_word(widget, 350, 250), frame_word(350, 250));
    toolkit_qt_test::settle(2500);
    std::vector<std::string> ops = frame().operations();
    ASSERT_EQ(ops.size(), 1u);
    // Each click zooms by 1.3, and two clicks held together multiply to 1.3 * 1.3 = 1.69.
    EXPECT_NEAR(zoom_factor(ops[0]), 1.69, 1e-4) << ops[0];
    // A zoom out after the commit zooms from the new resolution on.
    frame().clear();
    zoom_out(nullptr, widget->work(), nullptr);
    toolkit_qt_test::settle(2500);
    ops = frame().operations();
    ASSERT_EQ(ops.size(), 1u);
    // Had the committed factor been kept, this would be 1.69 / 1.3 = 1.3 instead of about 0.77.
    EXPECT_NEAR(zoom_factor(ops[0]), 1 / 1.3, 1e-4) << ops[0];
  }));
}

TEST(FlameGesture, ZoomButtonsDoNothingInRotateModeOrWithoutABaseLayer) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    frame().clear();
    widget->work()->settings.select_mode = kSelectRotate;
    zoom_in(nullptr, widget->work(), nullptr);
    // Back to the grab mode, so that only the absent base layer can stop the next clicks.
    widget->work()->settings.select_mode = kSelectGrab;
    frame().base_layer = 0;
    // The base layer was changed in the frame directly, so the widget's mark of a valid status is
    // cleared along with it.
    widget->work()->sw.status_valid = 0;
    zoom_in(nullptr, widget->work(), nullptr);
    zoom_out(nullptr, widget->work(), nullptr);
    // Waits as long as the test above does for a commit, so a zoom wrongly begun would have been
    // sent by now.
    toolkit_qt_test::settle(2500);
    EXPECT_TRUE(frame().operations().empty());
    EXPECT_EQ(picture_word(widget, 350, 250), frame_word(350, 250));
  }));
}

TEST(FlameGesture, ARestingPointerAsksOnceAndAgainOnlyAfterMoving) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    frame().clear();
    mouse(widget, V_MOUSE_MOVE, 50, 60);
    toolkit_qt_test::settle(3000);
    EXPECT_EQ(frame().operations(), (std::vector<std::string>{"(qv-flame-click 50 60)"}));
    mouse(widget, V_MOUSE_MOVE, 50, 60);
    toolkit_qt_test::settle(2500);
    EXPECT_EQ(frame().operations().size(), 1u) << "resting on the same point again asks nothing";
    mouse(widget, V_MOUSE_MOVE, 70, 60);
    toolkit_qt_test::settle(2500);
    // The list was not cleared, so the new question is looked for at its end.
    EXPECT_EQ(frame().operations().back(), "(qv-flame-click 70 60)");
    // A press cancels the rest.
    frame().clear();
    mouse(widget, V_MOUSE_MOVE, 90, 60);
    mouse(widget, V_MOUSE_PRESS, 90, 60);
    toolkit_qt_test::settle(2500);
    EXPECT_TRUE(frame().operations().empty());
    // Released only after the check, because a press and release without a move is a click of its
    // own.
    mouse(widget, V_MOUSE_RELEASE, 90, 60);
  }));
}

TEST(FlameGesture, ResizesSetTheFramesSizeAndRedrawAllOfIt) {
  struct Case {
    // Zero and negative sides become 1, each side by itself: (-5, 30) gives 1 x 30.
    VSize size;
    int width, height;  // the frame's size after it; 0: refused
  } cases[] = {{{320, 240}, 320, 240}, {{0, 0}, 1, 1}, {{-5, 30}, 1, 30}, {{16000, 16000}, 0, 0}};
  ASSERT_TRUE(run([&] {
    VqzFlameStandard* widget = make_widget();
    for (const Case& c : cases) {
      frame().clear();
      // The refused size comes last, so what must survive it is the 1 x 30 of the case before.
      const int before_w = frame().width, before_h = frame().height;
      redraw_handler(widget->work(), c.size);
      if (c.width == 0) {
        EXPECT_EQ(frame().count("qv-flame-set-status"), 0) << c.size.w;
        EXPECT_EQ(frame().width, before_w);
        EXPECT_EQ(frame().height, before_h);
        continue;
      }
      EXPECT_EQ(frame().count("qv-flame-set-status"), 1) << c.size.w;
      EXPECT_EQ(frame().width, c.width);
      EXPECT_EQ(frame().height, c.height);
      // Must hold before calls.back() is read below, which also expects the redraw to be the last
      // call.
      ASSERT_EQ(frame().count("qv-flame-redraw"), 1);
      std::string redraw = frame().calls.back();
      EXPECT_NE(redraw.find("] 0 0 " + std::to_string(c.width) + " " + std::to_string(c.height) + ")"),
                std::string::npos)
          << redraw;
      // The image comes with a reference that has to be given back with v_image_unref.
      VImage* image = widget->work()->area->get_image();
      EXPECT_EQ(image->width, c.width);
      EXPECT_EQ(image->height, c.height);
      v_image_unref(image);
      // The bottom right cell shows that the redraw filled the new image to its far corner.
      EXPECT_EQ(picture_word(widget, c.width - 1, c.height - 1), frame_word(c.width - 1, c.height - 1));
    }
  }));
}

}  // namespace
