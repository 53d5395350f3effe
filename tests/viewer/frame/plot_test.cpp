// Plot layers and the globe move: the change task switching a layer's
// type as its content changes, the whole-view marks pass, the plot
// operations' dirty, move and zoom rules, and the globe move of planes
// and pictures.
#include "tests/viewer/frame/frame_test_support.h"

#include "viewer/frame/e2d_plot.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/std_e2d.h"

#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace frame_test;

namespace {

constexpr std::uint32_t kPlane = 0x01000000;
constexpr std::uint32_t kAngular = 0x02000000;
constexpr std::uint32_t kBlue = 0x3ff00000u;

class Plot : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { set_area_hook(nullptr); }
};

// Inserts a picture of key (1, n, 0) with its cells over the rectangle.
void insert_picture(daviri_flame* frame, std::int32_t layer_id, int n, qz_rect rect) {
  const std::int32_t key[3] = {1, n, 0};
  const int w = static_cast<int>(rect.x1 - rect.x0), h = static_cast<int>(rect.y1 - rect.y0);
  auto* cells = static_cast<std::uint32_t*>(d_alloc(w * h * 4));
  for (int i = 0; i < w * h; ++i) cells[i] = kBlue;
  wf_insert_si(frame, 1, layer_id, key, &rect, cells, w, h, nullptr, 0, nullptr);
}

std::vector<qz_rect> pictures(daviri_flame* frame, std::int32_t id) {
  std::vector<qz_rect> out;
  wf_lock(frame);
  for (si_node* p = _get_wf_ptr(frame, id)->pictures; p != nullptr; p = p->next)
    out.push_back({p->x0, p->y0, p->x1, p->y1});
  wf_unlock(frame);
  return out;
}

TEST_F(Plot, TheChangeTaskSwitchesALayerBetweenPlaneAndPlotAsItsContentChanges) {
  Coordinate a("http://h/a.crd", kPlane);
  set_painter(a.get(), [](qz_point) { return kBlue; });
  daviri_flame* f = nullptr;
  std::int32_t id = 0;
  ASSERT_TRUE(in_task([&] {
    f = open_frame(20, 20);
    id = add_layer(f, a.get(), 1.0f);
  }));
  settle();
  // Raster content gone and its redraw done: the layer becomes a plot
  // layer without a plane and with the plot weight.
  clear_painter(a.get());
  force_change_task();
  settle();
  ASSERT_TRUE(in_task([&] {
    wf_lock(f);
    win_flame* layer = _get_wf_ptr(f, id);
    EXPECT_EQ(layer->type, &e2d_plot);
    EXPECT_EQ(layer->pixels, nullptr);
    EXPECT_EQ(layer->flags & kLayerHasRaster, 0u);
    EXPECT_FLOAT_EQ(a.get()->coordinate.weight, 0.01f);
    wf_unlock(f);
    // A frame redraw over a plot layer reads no plane from it: its cells
    // come out without colour.
    wf_lock(f);
    for (int i = 0; i < 20 * 20; ++i) f->dirty[i] = 1;
    set_redraw_rect(f, (qz_rect{0, 0, 20, 20}));
    wf_unlock(f);
    daviri_plane plane;
    wf_redraw(f, &plane, 0, 0, 20, 20);
    ASSERT_EQ(plane.pixels.size(), 400u);
    EXPECT_EQ(plane.pixels[210] & kCellNone, kCellNone);
  }));
  // Raster content back: the plane type again, a fresh plane drawn anew.
  set_painter(a.get(), [](qz_point) { return kBlue; });
  force_change_task();
  settle();
  run_for_seconds(2);
  settle();
  ASSERT_TRUE(in_task([&] {
    wf_lock(f);
    win_flame* layer = _get_wf_ptr(f, id);
    EXPECT_EQ(layer->type, &std_e2d);
    ASSERT_NE(layer->pixels, nullptr);
    EXPECT_EQ(layer->pixels[0], kBlue);
    EXPECT_EQ(layer->pixels[20 * 20 - 1], kBlue);
    EXPECT_FLOAT_EQ(a.get()->coordinate.weight, 1.0f);
    wf_unlock(f);
    wf_close(f);
  }));
  settle();
}

// A plot layer of a frame with a plane base: marks content only, as the
// change task would leave it.
std::int32_t plot_layer(daviri_flame* f, resource_entry* resource) {
  const std::int32_t id = add_layer(f, resource, 2.0f);
  wf_lock(f);
  win_flame* layer = _get_wf_ptr(f, id);
  layer->flags = (layer->flags & ~(kLayerHasRaster | kLayerRasterDirty)) | kLayerHasMarks;
  EXPECT_EQ(_change_win_flame(f, layer, 0, 2), 0);
  EXPECT_EQ(layer->type, &e2d_plot);
  wf_unlock(f);
  return id;
}

TEST_F(Plot, TheMarksPassDrawsPicturesOverTheWholeViewAndMovesAndZoomsThem) {
  Coordinate base("http://h/base.crd", kPlane), marks("http://h/marks.crd", kPlane);
  daviri_flame* f = nullptr;
  std::int32_t id = 0;
  std::vector<float> pass_rect;
  std::uint32_t pass_content = 0;
  set_area_hook([&](draw_request* r) {
    if (r->resource != nullptr && r->resource != marks.get()) return;
    pass_rect.assign(r->rect, r->rect + 4);
    pass_content = r->content;
    insert_picture(r->frame, r->layer_id, 1, {10, 10, 14, 12});
  });
  ASSERT_TRUE(in_task([&] {
    f = open_frame(40, 30);
    add_layer(f, base.get(), 1.0f);
    id = plot_layer(f, marks.get());
    wf_lock(f);
    _get_wf_ptr(f, id)->flags &= ~kLayerDirtyBits;
    wf_unlock(f);
    EXPECT_EQ(win_flame_dirty(f, id, nullptr, 0x3800, 0), 0);
  }));
  settle();
  EXPECT_EQ(pass_rect, (std::vector<float>{0, 0, 40, 30}));
  EXPECT_EQ(pass_content & 0x3800u, 0x2000u);
  ASSERT_EQ(pictures(f, id).size(), 1u);
  set_area_hook(nullptr);
  ASSERT_TRUE(in_task([&] {
    wf_lock(f);
    win_flame* layer = _get_wf_ptr(f, id);
    EXPECT_EQ(layer->flags & kLayerMarkDirty, 0u);
    // A plot move shifts the pictures and asks for a new pass.
    EXPECT_EQ(win_flame_move(f, layer, 0, 0, 5, -3, nullptr), 0);
    EXPECT_NE(layer->flags & kLayerMarkDirty, 0u);
    const si_node* p = layer->pictures;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((std::vector<float>{p->x0, p->y0, p->x1, p->y1}), (std::vector<float>{15, 7, 19, 9}));
    wf_unlock(f);
    // Zoom, resize and rotate drop them and ask for a new pass.
    for (int slot = 0; slot < 3; ++slot) {
      insert_picture(f, id, 2, {1, 1, 2, 2});
      wf_lock(f);
      layer->flags &= ~kLayerMarkDirty;
      const int r = slot == 0 ? win_flame_zoom(f, layer, 40, 30, nullptr, nullptr)
                    : slot == 1 ? win_flame_resize(f, layer)
                                : win_flame_rotate(f, layer, nullptr);
      EXPECT_EQ(r, 0) << slot;
      EXPECT_EQ(layer->pictures, nullptr) << slot;
      EXPECT_NE(layer->flags & kLayerMarkDirty, 0u) << slot;
      wf_unlock(f);
    }
    // A plot layer has no overlay: composing skips it.
    wf_lock(f);
    overlay_work work{};
    EXPECT_EQ(win_flame_overlay(f, layer, &work), 0);
    EXPECT_EQ(work.source, nullptr);
    wf_unlock(f);
    wf_close(f);
  }));
  settle();
}

TEST_F(Plot, PlotDirtyMarksForInvertedOrMeetingRectanglesAndNotForOutsideOnes) {
  Coordinate base("http://h/base.crd", kPlane), marks("http://h/marks.crd", kPlane);
  struct Row {
    bool has_rect;
    qz_rect rect;
    bool marks;
  } rows[] = {
      {false, {}, true},
      {true, {5, 5, 2, 8}, true},         // inverted: as if the whole frame changed
      {true, {-50, -50, -60, -40}, true},  // inverted and outside still marks
      {true, {10, 10, 12, 12}, true},
      {true, {-5, -5, 1, 1}, true},
      {true, {40, 0, 50, 10}, false},  // starts at the right edge
      {true, {-10, 0, 0, 10}, false},  // ends at the left edge
      {true, {0, 30, 10, 40}, false},
      {true, {0, -10, 10, 0}, false},
  };
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(40, 30);
    add_layer(f, base.get(), 1.0f);
    const std::int32_t id = plot_layer(f, marks.get());
    wf_lock(f);
    win_flame* layer = _get_wf_ptr(f, id);
    for (const Row& row : rows) {
      layer->flags &= ~kLayerDirtyBits;
      EXPECT_EQ(_win_flame_dirty(f, layer, row.has_rect ? &row.rect : nullptr, 0x3800, 0), 0);
      // Only the content the layer has is marked: marks, not raster.
      EXPECT_EQ(layer->flags & kLayerDirtyBits, row.marks ? 0x2000u : 0u)
          << row.rect.x0 << "," << row.rect.y0 << "," << row.rect.x1 << "," << row.rect.y1;
    }
    layer->flags &= ~kLayerDirtyBits;
    wf_unlock(f);
    wf_close(f);
  }));
  settle();
}

// A globe frame of 8 x 8 cells with its base layer's plane filled with
// its cell numbers.
std::int32_t globe_layer(daviri_flame** frame, resource_entry* resource) {
  *frame = open_frame(8, 8);
  const std::int32_t id = add_layer(*frame, resource, 1.0f, nullptr, 137, 36, 0, 1);
  wf_lock(*frame);
  win_flame* layer = _get_wf_ptr(*frame, id);
  EXPECT_EQ(layer->type, &std_globe);
  for (int i = 0; i < 64; ++i) layer->pixels[i] = static_cast<std::uint32_t>(i);
  wf_unlock(*frame);
  return id;
}

TEST_F(Plot, AGlobeMoveTakesOldCellsAsAPreviewAndLeavesNoCellClean) {
  Coordinate g("http://h/g.crd", kAngular, "degree");
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = nullptr;
    const std::int32_t id = globe_layer(&f, g.get());
    // The new view shows the old one mirrored left to right; the first
    // column is off the globe, and an index outside the frame is treated
    // as off the globe too.
    std::vector<std::int32_t> index(2 * 64);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int i = y * 8 + x;
        index[2 * i] = x == 0 ? -1 : 7 - x;
        index[2 * i + 1] = x == 0 ? -1 : y;
      }
    index[2 * 63] = 8;
    globe_move_record record{index.data(), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 3.0};
    wf_lock(f);
    win_flame* layer = _get_wf_ptr(f, id);
    layer->flags = (layer->flags & ~kLayerDirtyBits & ~kLayerContentBits) | kLayerHasRaster | kLayerHasMarks;
    EXPECT_EQ(win_flame_move(f, layer, 0, 0, 1, 1, &record), 0);
    EXPECT_EQ(layer->pixels[0], 0xbfffffffu);
    EXPECT_EQ(layer->pixels[8], 0xbfffffffu);
    EXPECT_EQ(layer->pixels[1], 6u | kCellStale);
    EXPECT_EQ(layer->pixels[2 * 8 + 5], (2u * 8 + 2) | kCellStale);
    EXPECT_EQ(layer->pixels[63], 0xbfffffffu);
    for (int i = 0; i < 64; ++i) EXPECT_NE(layer->pixels[i] & kCellStale, 0u) << i;
    EXPECT_EQ(layer->flags & kLayerDirtyBits, 0x2800u);
    wf_unlock(f);
    wf_close(f);
  }));
  settle();
}

TEST_F(Plot, PicturesTurnWithTheGlobeAndLeaveWhenOffItsFaceOrBehindIt) {
  Coordinate g("http://h/g.crd", kAngular, "degree");
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(200, 200);
    const std::int32_t id = add_layer(f, g.get(), 1.0f, nullptr, 137, 36, 0, 1);
    // Pictures with their corners at (0, 0), (30, 0), (-30, 0) and
    // (0, 90) from the centre (100, 100).
    insert_picture(f, id, 1, {100, 100, 102, 102});
    insert_picture(f, id, 2, {130, 100, 132, 102});
    insert_picture(f, id, 3, {70, 100, 72, 102});
    insert_picture(f, id, 4, {100, 190, 102, 192});
    // A turn of 90 degrees about the y axis on a globe of radius 50:
    // x' = z, z' = -x. The centre point goes to the rim (x' = 50); the
    // point at x = 30 goes behind the globe; the one at x = -30 comes to
    // the front at x' = 40; the one 90 cells down lies off the globe.
    const float c = 0, s = 1;
    globe_move_record record{nullptr, {c, 0, s, 0, 1, 0, -s, 0, c}, 50.0};
    wf_lock(f);
    win_flame* layer = _get_wf_ptr(f, id);
    wf_move_si_globe(f, layer, &record);
    std::vector<std::vector<float>> left;
    for (si_node* p = layer->pictures; p != nullptr; p = p->next) left.push_back({static_cast<float>(p->key[1]), p->x0, p->y0});
    wf_unlock(f);
    ASSERT_EQ(left.size(), 2u);
    std::vector<std::vector<float>> want = {{1, 150, 100}, {3, 140, 100}};
    if (left[0][0] != 1) std::swap(left[0], left[1]);
    EXPECT_EQ(left, want);
    wf_close(f);
  }));
  settle();
}

TEST_F(Plot, AGlobePlotMoveAsksForMarksOnlyWhenTheLayerHasThem) {
  Coordinate g("http://h/g.crd", kAngular, "degree");
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = nullptr;
    const std::int32_t id = globe_layer(&f, g.get());
    wf_lock(f);
    win_flame* layer = _get_wf_ptr(f, id);
    EXPECT_EQ(_change_win_flame(f, layer, 0, 2), 0);
    EXPECT_EQ(layer->type, &globe_plot);
    EXPECT_EQ(layer->pixels, nullptr);
    wf_unlock(f);
    insert_picture(f, id, 1, {4, 4, 5, 5});
    const globe_move_record identity{nullptr, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 3.0};
    for (bool with_marks : {false, true}) {
      wf_lock(f);
      layer->flags &= ~(kLayerDirtyBits | kLayerContentBits);
      if (with_marks) layer->flags |= kLayerHasMarks;
      EXPECT_EQ(win_flame_move(f, layer, 0, 0, 0, 0, &identity), 0);
      EXPECT_EQ(layer->flags & kLayerDirtyBits, with_marks ? 0x2000u : 0u);
      // The centre picture stays where it was under no rotation.
      ASSERT_NE(layer->pictures, nullptr);
      EXPECT_EQ(layer->pictures->x0, 4.0f);
      wf_unlock(f);
    }
    // Back to a plane in the globe: a fresh plane, all cells stale.
    wf_lock(f);
    EXPECT_EQ(_change_win_flame(f, layer, 0, 1), 0);
    EXPECT_EQ(layer->type, &std_globe);
    ASSERT_NE(layer->pixels, nullptr);
    EXPECT_EQ(layer->pixels[0], kCellNewLayer);
    wf_unlock(f);
    wf_close(f);
  }));
  settle();
}

}  // namespace
