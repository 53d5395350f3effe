// The gestures on frames: the preview on the frame's planes, the layers'
// operations, the view step after each gesture and the edge cases.
#include "tests/viewer/frame/frame_test_support.h"
#include "tests/viewer/resource/resource_test_support.h"

#include "viewer/frame/e2d_plot.h"
#include "viewer/frame/gesture/gesture_index.h"
#include "viewer/frame/gesture/gestures.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/frame/view_step.h"

#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

using namespace frame_test;

namespace {

// The kind word decides which view the base layer gives the frame: the plane one is shifted and
// scaled, the angular one is shown as a globe.
constexpr std::uint32_t kPlane = 0x01000000;
constexpr std::uint32_t kAngular = 0x02000000;

class Gesture : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
};

// Converts one cell to base coordinates through the frame's current view. The conversion works in
// place on the local copy and may change the weight, which the globe tests require to be
// non-negative for cells on the disc.
qz_point through_view(daviri_flame* f, qz_point cell, float* weight = nullptr) {
  float w = 1;
  map_from_flame(&f->view, &cell, &w, 1);
  if (weight != nullptr) *weight = w;
  return cell;
}

// Colour k in cell k, nothing dirty, an empty redraw rectangle.
void number_cells(daviri_flame* f) {
  // Callers hold the change lock. Once each cell carries its own index, the colour found after a
  // gesture tells which cell it came from. An end of -1 below the start of 0 makes the rectangle
  // empty.
  const int n = f->width * f->height;
  for (int k = 0; k < n; ++k) f->colours[k] = static_cast<std::uint32_t>(k);
  std::memset(f->dirty, 0, static_cast<std::size_t>(n));
  f->rx0 = f->ry0 = 0;
  f->rx1 = f->ry1 = -1;
}

std::uint32_t cell(const daviri_flame* f, int x, int y) { return f->colours[y * f->width + x]; }
// The colour number_cells gave to (x, y): in a frame 40 cells wide, (3, 5) has 5 * 40 + 3 = 203.
std::uint32_t number(const daviri_flame* f, int x, int y) { return static_cast<std::uint32_t>(y * f->width + x); }

TEST_F(Gesture, PlaneMoveShiftsThePlanesAndTheView) {
  Coordinate base("http://h/p.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(40, 20);
    add_layer(f, base.get(), 1.0f, nullptr, 100, 50, 0, 2);
    // Cell (20, 10) is the centre of a 40 by 20 frame. Its coordinates are taken before the move
    // so that they can be looked for 10 cells further right.
    const qz_point before = through_view(f, {20, 10});
    wf_lock(f);
    number_cells(f);
    // Ends are exclusive. Shifted by 10 across, 25 to 38 becomes 35 to 48 and is cut at the width
    // of 40.
    f->rx0 = 25, f->ry0 = 5, f->rx1 = 38, f->ry1 = 15;
    wf_unlock(f);
    const std::int32_t seq = wf_move(f, 3, 4, 13, 4);  // +10 across
    EXPECT_GT(seq, 0);
    // Samples rows 0, 7 and 14. The ten columns exposed on the left must be white and waiting for
    // a redraw, while the others keep their colour and their clean mark.
    for (int y = 0; y < 20; y += 7) {
      for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(cell(f, x, y), kCellWhite) << x;
        EXPECT_EQ(f->dirty[y * 40 + x], 1) << x;
      }
      for (int x = 10; x < 40; x += 3) {
        EXPECT_EQ(cell(f, x, y), number(f, x - 10, y)) << x;
        EXPECT_EQ(f->dirty[y * 40 + x], 0) << x;
      }
    }
    // The old rectangle moved to (35, 5, 40, 15), clamped; the band joined.
    EXPECT_EQ(f->rx0, 0);
    // One rectangle has to cover both parts: the band (0, 0, 10, 20) joined with (35, 5, 40, 15)
    // gives the whole frame.
    EXPECT_EQ(f->ry0, 0);
    EXPECT_EQ(f->rx1, 40);
    EXPECT_EQ(f->ry1, 20);
    // What lay under the centre lies 10 cells right of it.
    const qz_point after = through_view(f, {30, 10});
    EXPECT_NEAR(after.x, before.x, 1e-4);
    EXPECT_NEAR(after.y, before.y, 1e-4);
    EXPECT_EQ(f->moved & 0x80, 0x80);
    wf_close(f);
  }));
  settle();
}

TEST_F(Gesture, PlaneMoveBandsAndRectangles) {
  Coordinate base("http://h/p.crd", kPlane);
  // An empty rectangle before the move must add nothing, so the first row ends with the exposed
  // band alone. The white count is the area of the band, for example 10 columns of 20 rows, 200
  // cells.
  struct Row {
    int dx, dy;
    std::int32_t rect[4];      // the redraw rectangle before
    std::int32_t expected[4];  // and after
    int white;                 // white cells
  } rows[] = {
      {10, 0, {0, 0, -1, -1}, {0, 0, 10, 20}, 200},
      {-5, 0, {2, 2, 8, 8}, {0, 0, 40, 20}, 100},    // (0, 2, 3, 8) and the band (35, 0, 40, 20)
      {0, 3, {10, 10, 20, 19}, {0, 0, 40, 20}, 120},  // (10, 13, 20, 20) and (0, 0, 40, 3)
      {0, -20, {0, 0, -1, -1}, {0, 0, 40, 20}, 800},  // the frame's size exposes it all
      {100, 100, {1, 1, 4, 4}, {0, 0, 40, 20}, 800},
  };
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(40, 20);
    add_layer(f, base.get(), 1.0f, nullptr, 0, 0, 0, 1);
    for (const Row& row : rows) {
      wf_lock(f);
      number_cells(f);
      f->rx0 = row.rect[0], f->ry0 = row.rect[1], f->rx1 = row.rect[2], f->ry1 = row.rect[3];
      wf_unlock(f);
      wf_move(f, 0, 0, row.dx, row.dy);
      const std::int32_t got[4] = {f->rx0, f->ry0, f->rx1, f->ry1};
      for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], row.expected[i]) << row.dx << "," << row.dy << " edge " << i;
      int white = 0;
      // A cell counts only if it is both white and marked dirty; 800 is the whole of the 40 by 20
      // frame.
      for (int k = 0; k < 800; ++k) white += f->colours[k] == kCellWhite && f->dirty[k] == 1;
      EXPECT_EQ(white, row.white) << row.dx << "," << row.dy;
    }
    wf_close(f);
  }));
  settle();
}

TEST_F(Gesture, DragsFarOutsideTheFrameExposeItWithoutFault) {
  Coordinate base("http://h/p.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(30, 10);
    add_layer(f, base.get(), 1.0f, nullptr, 0, 0, 0, 1);
    // The distance from INT_MIN to INT_MAX is 4294967295, which does not fit an int. The move must
    // still succeed, expose the whole frame and leave a finite centre.
    const int drags[][4] = {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MAX, 0, INT_MIN, 0}, {0, INT_MAX, 0, INT_MIN}};
    for (const auto& d : drags) {
      wf_lock(f);
      number_cells(f);
      wf_unlock(f);
      EXPECT_GT(wf_move(f, d[0], d[1], d[2], d[3]), 0);
      for (int k = 0; k < 300; ++k) ASSERT_EQ(f->colours[k], kCellWhite);
      EXPECT_TRUE(std::isfinite(f->cx) && std::isfinite(f->cy));
    }
    EXPECT_EQ(wf_zoom(f, nullptr, 0.0f), 0);
    wf_close(f);
    // On a closed frame each of the three gestures returns 0.
    EXPECT_EQ(wf_move(f, 0, 0, 5, 5), 0);
    EXPECT_EQ(wf_zoom(f, nullptr, 2.0f), 0);
    EXPECT_EQ(wf_rotate(f, 1, 1, 2, 3), 0);
  }));
  settle();
}

TEST_F(Gesture, ZoomRemapsThroughTheIndexAndKeepsTheCentre) {
  Coordinate base("http://h/p.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(10, 4);
    add_layer(f, base.get(), 1.0f, nullptr, 7, 3, 0.3f, 2);
    // Cell (5, 2) is the centre of the 10 by 4 frame, the one point a zoom has to keep in place.
    const qz_point centre = through_view(f, {5, 2});
    wf_lock(f);
    number_cells(f);
    wf_unlock(f);
    // Filled by wf_zoom for a caller that wants the index, and released with wf_free_plane.
    // Callers that do not need it pass null.
    daviri_plane plane;
    const std::int32_t seq = wf_zoom(f, &plane, 0.5f);
    ASSERT_GT(seq, 0);
    EXPECT_EQ(plane.kind, kPlaneZoomIndex);
    EXPECT_EQ(plane.sequence, seq);
    // Each entry is the source cell, centre + (x - centre) / ratio, or -1 outside the frame. With
    // centre 5 and ratio 0.5, column 3 reads 5 - 4 = 1 and column 2 would read -1. Row 1 reads 2 -
    // 2 = 0, and row 3 would read 4, beyond the last row.
    const std::vector<std::int32_t> columns{-1, -1, -1, 1, 3, 5, 7, 9, -1, -1}, rows{-1, 0, 2, -1};
    EXPECT_EQ(plane.columns, columns);
    EXPECT_EQ(plane.rows, rows);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 10; ++x) {
        // A cell with a source keeps that source's number with the top bit set; a cell without one
        // has the top two bits set and no number. A zoom marks both kinds dirty with 3, where a
        // move uses 1.
        const std::uint32_t expected =
            columns[x] < 0 || rows[y] < 0 ? 0xc0000000u : (number(f, columns[x], rows[y]) | 0x80000000u);
        EXPECT_EQ(cell(f, x, y), expected) << x << "," << y;
        EXPECT_EQ(f->dirty[y * 10 + x], 3);
      }
    EXPECT_EQ(f->rx0, 0);
    EXPECT_EQ(f->rx1, 10);
    // The ratio multiplies the resolution: 2 * 0.5 = 1.
    EXPECT_FLOAT_EQ(f->resolution, 1.0f);
    const qz_point again = through_view(f, {5, 2});
    EXPECT_NEAR(again.x, centre.x, 1e-4);
    EXPECT_NEAR(again.y, centre.y, 1e-4);
    EXPECT_EQ(f->moved & 0x80, 0x80);
    wf_free_plane(&plane);
    // Ratios that are not positive and finite change nothing.
    for (float ratio : {0.0f, -1.0f, NAN, INFINITY}) {
      EXPECT_EQ(wf_zoom(f, nullptr, ratio), 0);
      EXPECT_FLOAT_EQ(f->resolution, 1.0f);
    }
    wf_close(f);
  }));
  settle();
}

TEST_F(Gesture, RotationTurnsThePreviewAndTheViewAlike) {
  Coordinate base("http://h/p.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(40, 30);
    add_layer(f, base.get(), 1.0f, nullptr, 10, -4, 0.2f, 3);
    wf_lock(f);
    number_cells(f);
    // Cleared so that the check at the end can tell that the rotation did not set the bit.
    f->moved = 0;
    wf_unlock(f);
    // The old view is gone once the frame turns, so the coordinates of all 1200 cells are kept
    // first.
    std::vector<qz_point> old_points;
    for (int k = 0; k < 40 * 30; ++k) old_points.push_back(through_view(f, {float(k % 40), float(k / 40)}));
    // Empty drags and drags with an end on the centre change nothing.
    const float angle = f->angle;
    EXPECT_EQ(wf_rotate(f, 30, 10, 30, 10), 0);
    // (20, 15) is the centre of the 40 by 30 frame, and from there a drag has no direction to
    // measure an angle from.
    EXPECT_EQ(wf_rotate(f, 20, 15, 30, 10), 0);
    EXPECT_EQ(f->angle, angle);
    EXPECT_EQ(cell(f, 3, 3), number(f, 3, 3));
    // Seen from the centre the drag goes from (15, 0) to (10, 10), a turn of 45 degrees.
    ASSERT_GT(wf_rotate(f, 35, 15, 30, 25), 0);
    std::vector<std::int32_t> index(2 * 40 * 30);
    // The same drag is turned into an index separately and serves as the reference. It holds an x
    // and a y for each cell, and a negative x means that the cell has no source.
    ASSERT_EQ(wf_make_rotate_index(index.data(), 35, 15, 30, 25, 40, 30), 0);
    int checked = 0;
    for (int k = 0; k < 40 * 30; ++k) {
      const int sx = index[2 * k], sy = index[2 * k + 1];
      // Cells without a source turn grey here but are not marked dirty, unlike the white cells a
      // move exposes.
      EXPECT_EQ(f->dirty[k], 0);
      if (sx < 0) {
        EXPECT_EQ(f->colours[k], kCellGrey);
        continue;
      }
      EXPECT_EQ(f->colours[k], number(f, sx, sy));
      // The new view shows at the cell what the old one showed at its
      // source, to the rounding of the source to a cell.
      const qz_point now = through_view(f, {float(k % 40), float(k / 40)});
      const qz_point was = old_points[sy * 40 + sx];
      // Rounding to a cell is off by at most half a cell each way, 0.71 cells along the diagonal.
      // At 3 cells to the unit that is 0.236 units, just under the bound of 0.25.
      EXPECT_LT(std::hypot(now.x - was.x, now.y - was.y), 0.75 / 3) << k;
      ++checked;
    }
    // More than half of the cells must have been compared, or the loop could pass by finding no
    // sources.
    EXPECT_GT(checked, 600);
    EXPECT_EQ(f->moved, 0);  // a rotation leaves the moved bit alone
    wf_close(f);
  }));
  settle();
}

TEST_F(Gesture, ResizeUpAndDownKeepsTheCentreCell) {
  Coordinate base("http://h/p.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(80, 60);
    add_layer(f, base.get(), 1.0f, nullptr, 3, 4, 0.1f, 2);
    // Taken once, before the first resize. Each later size is compared with this same point, so a
    // drift that builds up over the four steps would show.
    const qz_point centre = through_view(f, {40, 30});
    struct Row {
      int w, h;
    } rows[] = {{102, 76}, {80, 60}, {34, 18}, {80, 60}};
    for (const Row& row : rows) {
      wf_lock(f);
      // The old size is needed to work out the expected sources, and the request below replaces
      // it.
      const int ow = f->width, oh = f->height;
      for (int k = 0; k < ow * oh; ++k) f->colours[k] = static_cast<std::uint32_t>(k);
      wf_unlock(f);
      frame_status record;
      wf_init_status(&record);
      record.s.flags = kStatusWidth | kStatusHeight;
      record.s.width = row.w;
      record.s.height = row.h;
      wf_set_status(f, &record);
      ASSERT_EQ(f->width, row.w);
      // The centre cell shows the old centre cell, new cells no colour,
      // every row at the new width.
      const int ox = ow / 2 - row.w / 2, oy = oh / 2 - row.h / 2;
      // The offset lines up the two centre cells. From 80x60 to 102x76 it is 40 - 51 = -11 across
      // and 30 - 38 = -8 down, so new cell (51, 38) shows old cell (40, 30), and cells left of
      // column 11 have no source.
      for (int y = 0; y < row.h; ++y)
        for (int x = 0; x < row.w; ++x) {
          const int sx = x + ox, sy = y + oy;
          const std::uint32_t expected =
              sx < 0 || sy < 0 || sx >= ow || sy >= oh ? kCellNone : static_cast<std::uint32_t>(sy * ow + sx);
          ASSERT_EQ(f->colours[y * row.w + x], expected) << row.w << " " << x << "," << y;
          // Kept cells are marked too, so the redraw rectangle is the whole new frame even after
          // shrinking.
          ASSERT_EQ(f->dirty[y * row.w + x], 1);
        }
      EXPECT_EQ(f->rx0, 0);
      EXPECT_EQ(f->ry0, 0);
      EXPECT_EQ(f->rx1, row.w);
      EXPECT_EQ(f->ry1, row.h);
      const qz_point again = through_view(f, {float(row.w / 2), float(row.h / 2)});
      EXPECT_NEAR(again.x, centre.x, 1e-4);
      EXPECT_NEAR(again.y, centre.y, 1e-4);
    }
    wf_close(f);
  }));
  settle();
}

TEST_F(Gesture, PlotLayersDropTheirPicturesOnZoomResizeAndRotate) {
  Coordinate base("http://h/p.crd", kPlane);
  Coordinate marks("http://h/m.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(40, 30);
    add_layer(f, base.get(), 1.0f, nullptr, 0, 0, 0, 1);
    const std::int32_t id = add_layer(f, marks.get(), 2.0f);
    wf_lock(f);
    win_flame* layer = _get_wf_ptr(f, id);
    // Turns the second layer into a plot layer, which the next line confirms. It is done with the
    // frame's change lock held.
    _change_win_flame(f, layer, 1, 2);
    ASSERT_EQ(layer->type, &e2d_plot);
    wf_unlock(f);
    const std::int32_t key[3] = {1, 2, 0};
    // Rounds 0 to 2 zoom, rotate and resize, and each must drop the picture, so a new one is
    // inserted every time. Round 3 moves the frame and must keep it.
    for (int gesture = 0; gesture < 4; ++gesture) {
      qz_rect rect{10, 10, 14, 14};
      wf_insert_si(f, 0, id, key, &rect, nullptr, 0, 0, nullptr, 0, nullptr);
      ASSERT_NE(layer->pictures, nullptr);
      // Cleared after the insertion, so that finding the bit set later can only come from the
      // gesture.
      layer->flags &= ~kLayerMarkDirty;
      if (gesture == 0) wf_zoom(f, nullptr, 2.0f);
      if (gesture == 1) wf_rotate(f, 30, 15, 20, 25);
      if (gesture == 2) {
        frame_status record;
        wf_init_status(&record);
        record.s.flags = kStatusWidth;
        // Gives a width of 52. The height is not among the flags and stays at 30, so a change of
        // one side is enough to drop the pictures.
        record.s.width = 50 + gesture;
        wf_set_status(f, &record);
      }
      if (gesture == 3) {
        // A move keeps and shifts them.
        wf_move(f, 0, 0, 3, 2);
        ASSERT_NE(layer->pictures, nullptr);
        // The corner moves with the drag of (3, 2): 10 + 3 = 13 across and 10 + 2 = 12 down.
        EXPECT_FLOAT_EQ(layer->pictures->x0, 13);
        EXPECT_FLOAT_EQ(layer->pictures->y0, 12);
        wf_free_si(layer);
        continue;
      }
      EXPECT_EQ(layer->pictures, nullptr) << gesture;
      EXPECT_NE(layer->flags & kLayerMarkDirty, 0u) << gesture;
    }
    wf_close(f);
  }));
  settle();
}

TEST_F(Gesture, GoToAPointOfTheBaseSetsTheCentreExactly) {
  Coordinate base("http://h/dir/p.crd", kPlane);
  Coordinate other("http://h/dir/o.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(40, 30);
    add_layer(f, base.get(), 1.0f, nullptr, 0, 0, 0, 1);
    // The other layer's coordinates are the base's scaled by 2 and shifted.
    mh* chain = new_mh_linear(ln_param{{{10, 20}, 2, 0, 0, 2}, {{-5, -10}, 0.5f, 0, 0, 0.5f}, 1, 1}, 1, nullptr);
    // The chain carries a mapping and its inverse: x goes to 2x + 10 and returns by 0.5x - 5, so 3
    // becomes 16 and comes back as 3. The URL below names the base, so the mapping must not affect
    // the centre that is set.
    add_layer(f, other.get(), 2.0f, chain);
    free_mh(chain);
    const l_char url[] = {'h', 't', 't', 'p', ':', '/', '/', 'h', '/', 'd', 'i', 'r', '/', 'p', '.', 'c', 'r', 'd', 0};
    f->moved = 0;
    // The call returns 0 here as well as for the URL it rejects below, so the result says nothing
    // about success and the centre has to be checked. The values are exact in a float, which
    // allows comparing for equality.
    EXPECT_EQ(wf_goto_point(f, url, 123.25f, -7.5f, 0.25f, 4), 0);
    EXPECT_EQ(f->cx, 123.25f);
    EXPECT_EQ(f->cy, -7.5f);
    EXPECT_EQ(f->angle, 0.25f);
    EXPECT_EQ(f->resolution, 4.0f);
    EXPECT_EQ(f->moved & 0x80, 0x80);
    const qz_point centre = through_view(f, {20, 15});
    EXPECT_NEAR(centre.x, 123.25f, 1e-4);
    EXPECT_NEAR(centre.y, -7.5f, 1e-4);
    // Malformed or partial URLs change nothing.
    const l_char partial[] = {'h', 't', 't', 'p', ':', '/', '/', 'h', 0};
    EXPECT_EQ(wf_goto_point(f, partial, 1, 1, 0, 1), 0);
    EXPECT_EQ(f->cx, 123.25f);
    wf_close(f);
  }));
  settle();
}

// Widens a plain string to l_char. Going through unsigned char keeps codes above 127 from turning
// negative, and the closing 0 ends the string.
std::vector<l_char> l_text(const char* text) {
  std::vector<l_char> out;
  for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<unsigned char>(*p));
  out.push_back(0);
  return out;
}

TEST_F(Gesture, GoToAResourceNoLayerShowsMakesItTheBase) {
  Coordinate base("http://h/dir/p.crd", kPlane);
  Coordinate second("http://h/dir/q.crd", kPlane);
  Coordinate loaded("http://h/dir/new.crd", kPlane);
  // Static because the loader is a plain function pointer: a lambda that captures nothing can
  // still reach it.
  static resource_entry* answer = nullptr;
  answer = loaded.get();
  // The loader is global to the binary, so the old one is put back at the end of the test.
  auto* const saved_loader = frame_goto_loader;
  frame_goto_loader = [](const url_t* url) -> resource_entry* {
    return url_cmp_str(url, &answer->entry_url) == 0 ? answer : nullptr;
  };
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(40, 30);
    add_layer(f, base.get(), 1.0f, nullptr, 0, 0, 0, 1);
    add_layer(f, second.get(), 2.0f);
    const auto missing = l_text("http://h/dir/none.crd");
    // The return value does not tell a failed load from a successful one, so the test reads the
    // message from stderr and checks that the base is still the first resource.
    testing::internal::CaptureStderr();
    EXPECT_EQ(wf_goto_point(f, missing.data(), 5, 6, 0, 2), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot load resource \"http://h/dir/none.crd\""), std::string::npos) << said;
    EXPECT_EQ(f->base->resource, base.get());
    const auto url = l_text("http://h/dir/new.crd");
    EXPECT_EQ(wf_goto_point(f, url.data(), 5, 6, 0.5f, 2), 0);
  }));
  // The replaced layers do not have to be gone when the call returns. Leaving the task and running
  // the loop for two seconds gives their removal time to finish.
  settle();
  run_for_seconds(2);
  ASSERT_TRUE(in_task([&] {
    // Looks the frame up again from the list, passing over closing frames that earlier tests may
    // have left there.
    daviri_flame* f = daviri_flame_list;
    while (f != nullptr && frame_closing(f)) f = f->next;
    ASSERT_NE(f, nullptr);
    int live = 0;
    for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next) {
      EXPECT_EQ(layer->resource, loaded.get());
      // Layers being removed may still be listed, but they must not be counted; exactly one live
      // layer is left, and it is the base.
      live += (layer->flags & kLayerRemoving) == 0;
    }
    EXPECT_EQ(live, 1);
    ASSERT_NE(f->base, nullptr);
    EXPECT_EQ(f->base->resource, loaded.get());
    EXPECT_EQ(f->cx, 5.0f);
    EXPECT_EQ(f->cy, 6.0f);
    EXPECT_EQ(f->resolution, 2.0f);
    wf_close(f);
  }));
  settle();
  frame_goto_loader = saved_loader;
}

// ---- The globe ----

TEST_F(Gesture, GlobeDragTurnsThePreviewAndTheViewAlike) {
  Coordinate base("http://h/g.crd", kAngular, "degree");
  ASSERT_TRUE(in_task([&] {
    const int w = 160, h = 120;
    daviri_flame* f = open_frame(w, h);
    add_layer(f, base.get(), 1.0f, nullptr, 137, 36, 0, 1.0f);  // radius 57 cells
    ASSERT_EQ(f->view.kind, kStepProjection);
    // At one cell to the degree the radius is 180 / pi, about 57.3 cells.
    const double r = globe_radius(f);
    wf_lock(f);
    number_cells(f);
    wf_unlock(f);
    // Coordinates are kept for every cell of the old view, since the drag replaces it.
    std::vector<qz_point> old_points;
    std::vector<float> old_weights;
    for (int k = 0; k < w * h; ++k) {
      float weight;
      old_points.push_back(through_view(f, {float(k % w), float(k / w)}, &weight));
      old_weights.push_back(weight);
    }
    // A drag from outside the radius changes nothing.
    EXPECT_EQ(wf_move(f, 0, 0, 80, 60), 0);
    EXPECT_EQ(f->cx, 137.0f);
    EXPECT_EQ(cell(f, 5, 5), number(f, 5, 5));
    ASSERT_GT(wf_move(f, 80, 60, 100, 65), 0);
    std::vector<std::int32_t> index(2 * w * h);
    // The reference index is made from the same drag, radius and size. A negative x marks a cell
    // with no source, which the move must turn white and dirty.
    ASSERT_EQ(wf_make_gmatrix_index(index.data(), 80, 60, 100, 65, r, w, h), 0);
    int checked = 0;
    for (int k = 0; k < w * h; ++k) {
      const int sx = index[2 * k], sy = index[2 * k + 1];
      if (sx < 0) {
        EXPECT_EQ(f->colours[k], kCellWhite);
        EXPECT_EQ(f->dirty[k], 1);
        continue;
      }
      EXPECT_EQ(f->colours[k], number(f, sx, sy));
      const int x = k % w, y = k / w;
      // Distance from the centre as a share of the radius. Beyond 0.7 the face is so foreshortened
      // that one cell covers many degrees, so those cells are checked for colour only.
      const double d = std::hypot(x - w / 2, y - h / 2) / r;
      if (d > 0.7) continue;
      float weight;
      const qz_point now = through_view(f, {float(x), float(y)}, &weight);
      ASSERT_GE(weight, 0);
      const qz_point was = old_points[sy * w + sx];
      // The remainder brings the difference into -180 to 180, so 359.5 against 0.5 counts as 1
      // degree, not 359. The cosine shortens it to a true distance at that latitude. The bound
      // below is 1.5 degrees at the centre and about 2.1 at 0.7 of the radius.
      const double dlon = std::remainder(now.x - was.x, 360.0) * std::cos(now.y * M_PI / 180);
      // The source is rounded to a cell: 1 / r radians at the centre,
      // more towards the rim, where the globe's face is foreshortened.
      EXPECT_LT(std::hypot(dlon, now.y - was.y), 1.5 * 180 / M_PI / r / std::sqrt(1 - d * d)) << x << "," << y;
      ++checked;
    }
    // The disc out to 0.7 of the radius has about 5000 cells; fewer than 3000 compared would mean
    // that many lost their source.
    EXPECT_GT(checked, 3000);
    EXPECT_EQ(f->moved & 0x80, 0x80);
    wf_close(f);
  }));
  settle();
}

// A frame keeps its globe's depths, index plane and the disc's row spans
// between drags: each drag, after a resize too, must gather the frame's
// planes and the layer's exactly as a fresh index plane names their cells,
// and mark the same redraw rectangle.
TEST_F(Gesture, SuccessiveGlobeDragsAndResizesGatherAsAFreshIndexPlane) {
  Coordinate base("http://h/g.crd", kAngular, "degree");
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(160, 120);
    add_layer(f, base.get(), 1.0f, nullptr, 137, 36, 0, 1.0f);
    struct Step {
      int w, h;  // the frame's size before the drag
      int x0, y0, x1, y1;
      bool some_dirty;  // a few cells left waiting from before
    } steps[] = {
        {160, 120, 80, 60, 100, 65, false},
        {160, 120, 100, 65, 70, 50, true},   // back the other way, the depths reused
        {201, 151, 100, 75, 130, 90, false},  // resized: odd sides, new depths
        {201, 151, 100, 75, 60, 40, true},
        {64, 40, 32, 20, 36, 22, false},  // the disc cut by the frame's edges
    };
    for (const Step& s : steps) {
      // Only a step with a new size sends a request, so the steps that keep the size go on with
      // what the frame stored during the previous drag.
      if (f->width != s.w || f->height != s.h) {
        frame_status record;
        wf_init_status(&record);
        record.s.flags = kStatusWidth | kStatusHeight;
        record.s.width = s.w;
        record.s.height = s.h;
        wf_set_status(f, &record);
        ASSERT_EQ(f->width, s.w);
      }
      const int n = s.w * s.h;
      wf_lock(f);
      number_cells(f);
      if (s.some_dirty)
        for (int k = 0; k < n; k += 37) f->dirty[k] = 1;
      // Copies of the planes as they stand before the drag, from which the expected result is
      // gathered.
      const std::vector<std::uint32_t> colours(f->colours, f->colours + n);
      const std::vector<std::uint8_t> dirty(f->dirty, f->dirty + n);
      // The layer's plane numbered too, a few cells marked stale.
      win_flame* layer = f->layers;
      ASSERT_NE(layer, nullptr);
      ASSERT_NE(layer->pixels, nullptr);
      // Marking every 53rd cell stale gives the layer both kinds of pixel to carry over; after the
      // drag each one with a source must be stale.
      for (int k = 0; k < n; ++k) layer->pixels[k] = static_cast<std::uint32_t>(k) | (k % 53 == 0 ? kCellStale : 0u);
      const std::vector<std::uint32_t> pixels(layer->pixels, layer->pixels + n);
      wf_unlock(f);
      const double r = globe_radius(f);
      std::vector<std::int32_t> index(2 * std::size_t(n));
      // Built from the drag, the radius and the size alone, so it cannot pick up anything the
      // frame has kept from earlier steps.
      ASSERT_EQ(wf_make_gmatrix_index(index.data(), s.x0, s.y0, s.x1, s.y1, r, s.w, s.h), 0);
      ASSERT_GT(wf_move(f, s.x0, s.y0, s.x1, s.y1), 0) << s.w;
      // Mismatches are counted instead of reported one by one, as a step has up to 30351 cells.
      // The rectangle starts inside out, so the first dirty cell sets all four edges.
      int differ = 0, layer_differ = 0, rx0 = s.w, ry0 = s.h, rx1 = -1, ry1 = -1;
      for (int k = 0; k < n; ++k) {
        const int sx = index[2 * k], sy = index[2 * k + 1];
        const bool none = sx < 0;
        // A layer pixel without a source becomes 0xbfffffff; the others keep their old value with
        // the stale bit added.
        layer_differ += layer->pixels[k] != (none ? 0xbfffffffu : pixels[sy * s.w + sx] | kCellStale);
        const std::uint32_t c = none ? kCellWhite : colours[sy * s.w + sx];
        const std::uint8_t d = none ? 1 : dirty[sy * s.w + sx];
        differ += f->colours[k] != c || f->dirty[k] != d;
        // Only cells marked 1 stretch the expected rectangle, whether they were exposed by this
        // drag or waiting from before.
        if (d == 1) {
          rx0 = std::min(rx0, k % s.w), rx1 = std::max(rx1, k % s.w);
          ry0 = std::min(ry0, k / s.w), ry1 = std::max(ry1, k / s.w);
        }
      }
      EXPECT_EQ(differ, 0) << s.w << "x" << s.h;
      EXPECT_EQ(layer_differ, 0) << s.w << "x" << s.h;
      EXPECT_EQ(f->rx0, rx0);
      EXPECT_EQ(f->ry0, ry0);
      // The loop keeps the last dirty column and row, while the frame's rectangle ends one past
      // them.
      EXPECT_EQ(f->rx1, rx1 + 1);
      EXPECT_EQ(f->ry1, ry1 + 1);
    }
    wf_close(f);
  }));
  settle();
}

TEST_F(Gesture, GlobeMoveDropsPicturesBeyondTheRadiusOrBehindTheGlobe) {
  Coordinate base("http://h/g.crd", kAngular, "degree");
  Coordinate marks("http://h/m.crd", kAngular, "degree");
  ASSERT_TRUE(in_task([&] {
    const int w = 160, h = 120;
    daviri_flame* f = open_frame(w, h);
    add_layer(f, base.get(), 1.0f, nullptr, 0, 0, 0, 1.0f);  // radius 57 cells about (80, 60)
    const std::int32_t id = add_layer(f, marks.get(), 2.0f);
    std::int32_t key[3] = {1, 2, 0};
    // The drag turns the globe by asin(30 / r) to the east.
    const double r = globe_radius(f), turn = std::asin(30 / r);
    // Positions are turned as angles from the centre. With r about 57.3 the turn is 31.6 degrees.
    // The picture at 136 stands at 77.8 degrees and would reach 109.4, past the rim at 90. The one
    // at 24 goes from -77.8 to -46.2 degrees, which is column 38.6.
    struct Row {
      float x, y;
      double to_x;  // where it goes; NAN: dropped
    } rows[] = {
        {80, 60, 110},                                      // the centre moves with the drag
        {150, 60, NAN},                                     // beyond the radius
        {136, 60, NAN},                                     // near the right rim: carried behind the globe
        {24, 60, 80 + r * std::sin(std::asin(-56 / r) + turn)},  // near the left rim: carried round
    };
    for (const Row& row : rows) {
      qz_rect rect{row.x, row.y, row.x + 2, row.y + 2};
      // Gives each picture a key of its own, so that no insertion meets the key of an earlier one.
      ++key[1];
      wf_insert_si(f, 0, id, key, &rect, nullptr, 0, 0, nullptr, 0, nullptr);
    }
    // An information placeholder (zero width) beyond the radius withdraws
    // its request when it is dropped.
    qz_rect placeholder{150, 30, 150, 32};
    const std::int32_t info_key[3] = {7, 99, 0};
    wf_insert_si(f, 0, id, info_key, &placeholder, nullptr, 0, 0, nullptr, 0, nullptr);
    // Static so that the captureless lambda can reach it, and cleared because it outlives a single
    // run of the test.
    static std::vector<std::pair<int, int>> withdrawn;
    withdrawn.clear();
    frame_delete_irq = [](std::int32_t rid, std::int32_t code) { withdrawn.emplace_back(rid, code); };
    win_flame* layer = _get_wf_ptr(f, id);
    int before = 0;
    for (si_node* p = layer->pictures; p != nullptr; p = p->next) ++before;
    // Four pictures and the placeholder.
    ASSERT_EQ(before, 5);
    ASSERT_GT(wf_move(f, 80, 60, 110, 60), 0);
    // The hook is global, so it is taken out as soon as the move is over.
    frame_delete_irq = nullptr;
    ASSERT_EQ(withdrawn.size(), 1u);
    // The request is withdrawn under the first two words of the placeholder's key.
    EXPECT_EQ(withdrawn[0], std::pair(7, 99));
    std::vector<double> kept;
    for (si_node* p = layer->pictures; p != nullptr; p = p->next) {
      if (p->x0 == p->x1) continue;
      kept.push_back(p->x0);
      // The globe is centred on (0, 0) and the drag is level, so pictures on the middle row stay
      // on it.
      EXPECT_NEAR(p->y0, 60, 1.0);
    }
    std::vector<double> expected;
    for (const Row& row : rows)
      if (std::isfinite(row.to_x)) expected.push_back(row.to_x);
    // Both lists are sorted because the order of the layer's pictures is not part of what is
    // tested.
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(kept.size(), expected.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_NEAR(kept[i], expected[i], 1.0) << i;
    wf_close(f);
  }));
  settle();
}

// Runs cct to turn projected points back into longitude and latitude in degrees, one pair per
// input point. The result may only be used if ok is set.
std::vector<std::pair<double, double>> cct_inverse(double lat0, double lon0, double radius,
                                                    const std::vector<qz_point>& projected, bool* ok) {
  std::ostringstream input;
  // Ten digits are enough to write a float without loss, so cct starts from the same values.
  input.precision(10);
  for (const qz_point& p : projected) input << p.x << " " << p.y << " 0 0\n";
  std::ostringstream command;
  command.precision(12);
  command << "cct -d 12 -I +proj=ortho +lat_0=" << lat0 << " +lon_0=" << lon0 << " +R=" << radius;
  std::istringstream out(keldar_test::run_program(command.str(), input.str(), ok));
  std::vector<std::pair<double, double>> result;
  std::string line;
  while (std::getline(out, line)) {
    // A line starting with # stands for a point cct could not convert. It becomes a NaN pair so
    // that later results keep the index of their input.
    if (line.rfind("#", 0) == 0) {
      result.emplace_back(NAN, NAN);
      continue;
    }
    std::istringstream fields(line);
    double lon, lat;
    // A line that does not start with two numbers adds nothing, which is why the caller compares
    // the sizes.
    if (fields >> lon >> lat) result.emplace_back(lon, lat);
  }
  return result;
}

// After each turn, the cells convert as PROJ's inverse orthographic
// projection about the new centre, turned by the frame's new angle.
TEST_F(Gesture, GlobeTurnsAgreeWithProjOrthographic) {
  if (!keldar_test::program_exists("cct")) GTEST_SKIP() << "cct is not installed";
  Coordinate base("http://h/g.crd", kAngular, "degree");
  // The drags follow each other on one frame, so from the second on they start from a turned globe
  // and also test the angle built up so far.
  const int drags[][4] = {{320, 240, 360, 250}, {300, 200, 270, 260}, {400, 100, 380, 140}, {330, 250, 320, 240}};
  const int w = 640, h = 480;
  // Holds what one turn needs for the comparison, so that cct can run after the task has ended and
  // the frame is closed.
  struct Turn {
    double cx, cy, angle, radius;
    std::vector<qz_point> projected, mapped;
    std::vector<float> weights;
  };
  std::vector<Turn> turns;
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(w, h);
    add_layer(f, base.get(), 1.0f, nullptr, 137, 36, 0, 3.0f);
    for (const auto& d : drags) {
      ASSERT_GT(wf_move(f, d[0], d[1], d[2], d[3]), 0);
      Turn t{f->cx, f->cy, f->angle, globe_radius(f), {}, {}, {}};
      const double c = std::cos(t.angle), n = std::sin(t.angle);
      // Twenty cells along a slanted line from (220, 170) to (410, 303). The furthest is about 122
      // cells from the centre, inside the radius of about 172.
      for (int i = 0; i < 20; ++i) {
        const qz_point cell{static_cast<float>(220 + 10 * i), static_cast<float>(170 + 7 * i)};
        const double X = cell.x - w / 2, Y = cell.y - h / 2;
        // Takes the frame's angle out of the cell's offset and flips the vertical axis, since rows
        // count downwards and the projection counts upwards. At angle 0 the cell (220, 170) has
        // offset (-100, -70) and becomes (-100, 70).
        t.projected.push_back({static_cast<float>(c * X + n * Y), static_cast<float>(n * X - c * Y)});
        float weight;
        t.mapped.push_back(through_view(f, cell, &weight));
        t.weights.push_back(weight);
      }
      turns.push_back(t);
    }
    wf_close(f);
  }));
  settle();
  double worst = 0;
  for (const Turn& t : turns) {
    bool ok = false;
    const auto expected = cct_inverse(t.cy, t.cx, t.radius, t.projected, &ok);
    ASSERT_TRUE(ok);
    // Checked before the loop, which pairs the two lists by index.
    ASSERT_EQ(expected.size(), t.mapped.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(std::isfinite(expected[i].first)) << i;
      ASSERT_GE(t.weights[i], 0);
      // The distance on the unit sphere between the two points.
      const double rad = M_PI / 180;
      // The longitude difference is wrapped as in the drag test, so points on either side of the
      // 180 degree line compare as neighbours.
      const double dlon = std::remainder(t.mapped[i].x - expected[i].first, 360.0) * rad;
      const double dlat = (t.mapped[i].y - expected[i].second) * rad;
      const double off = std::hypot(dlon * std::cos(expected[i].second * rad), dlat);
      worst = std::max(worst, off);
      // Near longitude 137 neighbouring floats are about 1.5e-5 degrees apart, or 2.7e-7 radians,
      // so the bound leaves room for only a few steps of rounding.
      EXPECT_LT(off, 1e-6) << "centre " << t.cx << "," << t.cy << " angle " << t.angle << " cell " << i;
    }
  }
  std::printf("largest distance to PROJ's point: %.3g rad\n", worst);
}

}  // namespace
