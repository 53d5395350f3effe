// Planes and redraw: the redraw rectangle, composition of layers and
// pictures, sequence numbers, the spiral of blocks and the races of a
// draw in flight with moves and zooms.
#include "tests/viewer/frame/frame_test_support.h"

#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/compose.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/maps/map_types.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/task.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <vector>

using namespace frame_test;

namespace {

// Drives frames from scheduler tasks: a test opens a frame inside in_task, adds layers coloured by
// a painter, lets the load tasks run out with settle, then reads cells, flags and counters under
// the frame's lock and closes the frame in a task. Frame pointers and layer ids live outside the
// task bodies because one frame spans several of them. Races are staged by a draw hook that
// changes the frame or the request in the middle of a draw. Tests that call the drawing code by
// hand first set the frame's option word to 0, so that load tasks do not draw in between.
constexpr std::uint32_t kPlane = 0x01000000;
// Red fills bits 0 to 9 and blue bits 20 to 29. The top two bits stay clear, so a cell can be
// compared with these once its stale bit is masked off.
constexpr std::uint32_t kRed = 0x3ff, kBlue = 0x3ff00000;

class Redraw : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
};

// Makes the rectangle empty by putting its end below its start, 0 0 -1 -1, the form the expected
// rows use too. The dirty map has one byte per cell. Callers hold the frame's lock.
void clear_marks(daviri_flame* f) {
  std::memset(f->dirty, 0, static_cast<std::size_t>(f->width) * f->height);
  f->rx0 = f->ry0 = 0;
  f->rx1 = f->ry1 = -1;
}

// The one weight a block's steps leave, said to a raster's draw: it must
// be what the chain's own conversion leaves on every finite point, and
// none where the steps could leave finite points with other weights.
TEST_F(Redraw, TheOneWeightIsWhatTheStepsLeave) {
  resource_entry similar{}, shift{}, triangles{};
  similar.map.forward.kind = kMapSimilarity;
  similar.map.forward.linear.resolution_factor = 0.37f;
  similar.map.forward.linear.transform = {{3.0f, -2.0f}, 0.8f, -0.6f, 0.6f, 0.8f};
  similar.map.reverse.kind = kMapAffine;
  similar.map.reverse.linear.resolution_factor = 2.9f;
  similar.map.reverse.linear.transform = {{-1.0f, 5.0f}, 1.25f, 0.0f, 0.0f, 1.25f};
  shift.map.forward.kind = kMapTranslation;
  shift.map.forward.linear.transform = {{0.5f, 7.0f}, 1.0f, 0.0f, 0.0f, 1.0f};
  triangles.map.forward.kind = kMapTriangles;
  // The next argument is the tail of the chain, so in a nested call the outer step runs first and
  // the inner one last.
  auto linear = [](float factor, float reverse_factor, int direction, mh* next) {
    ln_param p{};
    p.forward = {{1.5f, -0.25f}, 1.0f / 3.0f, 0.1f, -0.1f, 1.0f / 3.0f};
    p.reverse = {{-4.0f, 2.0f}, 3.0f, 0.0f, 0.0f, 3.0f};
    p.forward_factor = factor;
    p.reverse_factor = reverse_factor;
    return new_mh_linear(p, direction, next);
  };
  struct Case {
    const char* name;
    mh* chain;
    float resolution;
    // The expected return of chain_weight: true where one weight holds for the whole block, false
    // where the caller must convert point by point.
    bool said;
  };
  // Order and direction matter here. A factor below 0 counts wherever it stands in the chain, yet
  // the step with direction 5, neither 0 nor 1, may carry -1 in both factors and still leave the
  // weight known.
  const Case cases[] = {
      {"no steps", nullptr, 1.0f, true},
      {"one linear step", linear(1.0f / 3.0f, 3.0f, 0, nullptr), 1.0f, true},
      {"linear steps both ways", linear(0.7f, 1.9f, 1, linear(1.0f / 3.0f, 3.0f, 0, nullptr)), 0.9f, true},
      {"a step that does nothing", linear(-1.0f, -1.0f, 5, linear(0.3f, 1.0f, 0, nullptr)), 1.0f, true},
      {"maps that scale alike", cons_mh(&similar, 0, cons_mh(&shift, 0, cons_mh(&similar, 1, nullptr))), 1.3f, true},
      // The second step passes over points of weight -0.5: its -2 does
      // not bring them back to 1.
      {"a negative factor before a step", linear(-0.5f, 1.0f, 0, linear(-2.0f, 1.0f, 0, nullptr)), 1.0f, false},
      {"a negative factor last", linear(2.0f, 1.0f, 0, linear(-0.5f, 1.0f, 0, nullptr)), 1.0f, false},
      {"a resolution below 0", linear(1.0f, 1.0f, 0, nullptr), -1.0f, false},
      {"a map of triangles", cons_mh(&triangles, 0, nullptr), 1.0f, false},
      {"a projection", new_mh_projection(pp_param{}, 0, nullptr), 1.0f, false},
  };
  for (const Case& c : cases) {
    // A start value that no chain here leaves, so a chain_weight that returns true without writing
    // the weight fails the comparison below.
    float weight = -7.0f;
    const bool said = chain_weight(c.chain, c.resolution, &weight);
    EXPECT_EQ(said, c.said) << c.name;
    if (said) {
      // Every finite point of a block leaves the chain with that weight.
      std::vector<qz_point> points;
      // 27 columns from -40 to 38 by 7 rows from -51 to 51, 189 points on both sides of 0.
      for (int j = -3; j < 4; ++j)
        for (int i = -40; i < 41; i += 3) points.push_back({static_cast<float>(i), static_cast<float>(j * 17)});
      // The conversion changes the weights in place, so they must start from the same resolution
      // that chain_weight was given.
      std::vector<float> weights(points.size(), c.resolution);
      map_from_flame(c.chain, points.data(), weights.data(), static_cast<int>(points.size()));
      for (std::size_t k = 0; k < points.size(); ++k) {
        if (std::isfinite(points[k].x) && std::isfinite(points[k].y)) {
          // Equality is exact, with no tolerance. Float products depend on the order of
          // multiplication, so chain_weight has to round just as the conversion does, factors such
          // as 1/3 included.
          ASSERT_EQ(weights[k], weight) << c.name << ", point " << k;
        }
      }
    }
    free_mh(c.chain);
  }
}

TEST_F(Redraw, MarkingClipsToTheFrame) {
  ASSERT_TRUE(in_task([] {
    daviri_flame* f = open_frame(20, 10);
    wf_lock(f);
    // The end edges are exclusive and a fractional start rounds down: 18.5 to 40 by 8 to 30
    // becomes 18 to 20 by 8 to 10, 4 cells. A mark that starts at x = 20 or y = 10 touches no cell
    // of the 20 x 10 frame.
    struct Row {
      qz_rect mark;
      std::int32_t expected[4];  // x0 y0 x1 y1; empty as 0 0 -1 -1
      int dirty;
    } rows[] = {
        {{-5, -3, 4, 2}, {0, 0, 4, 2}, 8},
        {{18.5f, 8, 40, 30}, {18, 8, 20, 10}, 4},
        {{20, 0, 30, 5}, {0, 0, -1, -1}, 0},
        {{0, 10, 5, 12}, {0, 0, -1, -1}, 0},
    };
    for (const Row& row : rows) {
      // Starting each row from an empty rectangle and a clean map keeps the marks of the row
      // before out of its count.
      clear_marks(f);
      set_redraw_rect(f, row.mark);
      EXPECT_EQ(f->rx0, row.expected[0]);
      EXPECT_EQ(f->ry0, row.expected[1]);
      EXPECT_EQ(f->rx1, row.expected[2]);
      EXPECT_EQ(f->ry1, row.expected[3]);
      int dirty = 0;
      for (int i = 0; i < 200; ++i) dirty += f->dirty[i];
      EXPECT_EQ(dirty, row.dirty);
    }
    wf_unlock(f);
    wf_close(f);
  }));
  settle();
}

TEST_F(Redraw, RequestsShrinkTheRedrawRectangle) {
  ASSERT_TRUE(in_task([] {
    daviri_flame* f = open_frame(20, 10);
    // What remains must still be one rectangle. A request for x from -4 to 6 spans the full height
    // of 2 2 12 8, so the left edge can move to 6. Taking a hole out of the middle would leave no
    // rectangle, so that row expects no change.
    struct Row {
      int x, y, w, h;
      std::int32_t expected[4];
    } rows[] = {
        {0, 0, 20, 10, {0, 0, -1, -1}},  // covers it: empty
        {-4, 0, 10, 10, {6, 2, 12, 8}},  // its left part: the left edge moves
        {8, 0, 20, 10, {2, 2, 8, 8}},    // its right part: the right edge moves
        {0, 0, 20, 5, {2, 5, 12, 8}},    // its top
        {3, 3, 2, 2, {2, 2, 12, 8}},     // inside: it stays
    };
    for (const Row& row : rows) {
      wf_lock(f);
      clear_marks(f);
      set_redraw_rect(f, (qz_rect{2, 2, 12, 8}));
      wf_unlock(f);
      daviri_plane plane;
      // Called with the lock released, unlike set_redraw_rect above, which runs under it.
      const std::int32_t seq = wf_redraw(f, &plane, row.x, row.y, row.w, row.h);
      EXPECT_GT(seq, 0);
      EXPECT_EQ(plane.sequence, seq);
      EXPECT_EQ(f->rx0, row.expected[0]) << row.x << " " << row.w;
      EXPECT_EQ(f->ry0, row.expected[1]) << row.x << " " << row.w;
      EXPECT_EQ(f->rx1, row.expected[2]) << row.x << " " << row.w;
      EXPECT_EQ(f->ry1, row.expected[3]) << row.x << " " << row.w;
      // The plane holds exactly the cells of its own rectangle, which may be smaller than the one
      // requested.
      EXPECT_EQ(plane.pixels.size(), static_cast<std::size_t>((plane.x1 - plane.x0) * (plane.y1 - plane.y0)));
    }
    // Nothing dirty in the request: no cells, and the number stays.
    wf_lock(f);
    clear_marks(f);
    const std::int32_t before = f->seq;
    wf_unlock(f);
    daviri_plane plane;
    EXPECT_EQ(wf_redraw(f, &plane, 0, 0, 20, 10), 0);
    EXPECT_TRUE(plane.pixels.empty());
    EXPECT_EQ(f->seq, before);
    // Requests wholly outside the frame: x = 25 lies past the width of 20, and -9 + 5 ends at -4.
    // They return 0 as well, instead of a sequence number.
    EXPECT_EQ(wf_redraw(f, &plane, 25, 0, 5, 5), 0);
    EXPECT_EQ(wf_redraw(f, &plane, -9, 0, 5, 5), 0);
    wf_close(f);
  }));
  settle();
}

TEST_F(Redraw, PicturesReplaceKeepOrMixByAlpha) {
  Coordinate a("http://h/a.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(8, 2);
    const std::int32_t id = add_layer(f, a.get(), 1.0f);
    // Taken from the runtime's allocator because wf_insert_si is handed both buffers; the test
    // does not free them afterwards.
    auto* cells = static_cast<std::uint32_t*>(d_alloc(4 * 4));
    auto* alpha = static_cast<std::uint8_t*>(d_alloc(4));
    for (int i = 0; i < 4; ++i) cells[i] = kBlue;
    const std::uint8_t alphas[4] = {0, 255, 128, 128};
    std::memcpy(alpha, alphas, 4);
    const std::int32_t key[3] = {1, 2, 3};
    qz_rect rect{0, 0, 4, 1};
    // Returns 0 for a key the frame has not seen. The later call with the same key returns 1,
    // since it changes the picture already there.
    EXPECT_EQ(wf_insert_si(f, 1, id, key, &rect, cells, 4, 1, alpha, 0, nullptr), 0);
    wf_lock(f);
    for (int i = 0; i < 16; ++i) f->colours[i] = kRed;
    f->colours[3] = kCellNone;
    std::memset(f->dirty, 1, 16);
    wf_redraw_si(f, 0, 0, 8, 2);
    EXPECT_EQ(f->colours[0], kBlue);  // alpha 0 replaces
    // Must be the untouched colour: plain scaling by 255/256 would give (1023 * 255) >> 8 = 1019
    // instead of 1023.
    EXPECT_EQ(f->colours[1], kRed);   // alpha 255 keeps
    // 128: half blue, half red.
    EXPECT_EQ(f->colours[2], ((0x3ffu * 128) >> 8) | (((0x3ffu * 128) >> 8) << 20));
    // Over no colour: half blue, half white.
    const std::uint32_t half = (0x3ffu * 128) >> 8, most = (0x3ffu * 128 + 128 * 0x3ffu) >> 8;
    EXPECT_EQ(f->colours[3], half | (half << 10) | (most << 20));
    EXPECT_EQ(f->colours[4], kRed);  // outside the picture
    wf_unlock(f);
    // A new rectangle without new cells never paints past the cells.
    qz_rect wider{0, 0, 8, 2};
    // The rectangle grows to 8 x 2 while the stored cells stay 4 x 1. Cell 5 lies past them in the
    // first row and cell 8 in the second, so both must keep their red.
    EXPECT_EQ(wf_insert_si(f, 1, id, key, &wider, nullptr, 0, 0, nullptr, 0, nullptr), 1);
    wf_lock(f);
    for (int i = 0; i < 16; ++i) f->colours[i] = kRed;
    std::memset(f->dirty, 1, 16);
    wf_redraw_si(f, 0, 0, 8, 2);
    EXPECT_EQ(f->colours[8], kRed);
    EXPECT_EQ(f->colours[5], kRed);
    wf_unlock(f);
    wf_close(f);
  }));
  settle();
}

TEST_F(Redraw, OverlapOfAPictureInsideTheRectangleIsItsOwnArea) {
  Coordinate a("http://h/a.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(100, 100);
    const std::int32_t id = add_layer(f, a.get(), 1.0f);
    const std::int32_t k1[3] = {1, 1, 1}, k2[3] = {1, 1, 2};
    qz_rect small{40, 40, 50, 50};  // 100 cells
    auto* cells = static_cast<std::uint32_t*>(d_calloc(100, 4));
    wf_insert_si(f, 1, id, k1, &small, cells, 10, 10, nullptr, 0, nullptr);
    // A 40 x 40 rectangle around it: the overlap is 100 cells, 6.25 %
    // of the rectangle and all of the picture.
    const qz_rect around{30, 30, 70, 70};
    // 100 of 1600 cells is 6.25 %, below the limit of 7, but 100 of the picture's 100 cells is 100
    // %. Measured against the rectangle alone, this would pass.
    EXPECT_EQ(wf_space_check_si(f, id, k2, around, 7.0f), -1);  // by the picture's own area
    const qz_rect beside{45, 45, 85, 85};                       // 25 cells overlap
    // The 5 x 5 overlap is 25 % of the picture. A limit of 26 lets it through and a limit of 25
    // does not, so reaching the limit already counts as too much.
    EXPECT_EQ(wf_space_check_si(f, id, k2, beside, 26.0f), 0);
    EXPECT_EQ(wf_space_check_si(f, id, k2, beside, 25.0f), -1);
    // A layer id that the frame does not have gives -1, the same answer as too much overlap.
    EXPECT_EQ(wf_space_check_si(f, 999999, k2, beside, 25.0f), -1);
    wf_close(f);
  }));
  settle();
}

TEST_F(Redraw, BlockTablesAndTheSpiral) {
  const redraw_blocks a = set_redraw_pixel(100, 100);
  EXPECT_EQ(a.bw, 256);
  EXPECT_EQ(a.bh, 256);
  EXPECT_EQ(a.ox, -78);
  EXPECT_EQ(a.oy, -78);
  // 362 x 181 is 65522 cells, close to the 65536 of a 256 x 256 block, but in the 2 to 1 shape of
  // the frame. The block is centred with halves rounded down: 256 - 181 = 75 and 128 - 90 = 38.
  // For the 100 x 100 frame above, 50 - 128 = -78.
  const redraw_blocks b = set_redraw_pixel(512, 256);
  EXPECT_EQ(b.bw, 362);
  EXPECT_EQ(b.bh, 181);
  EXPECT_EQ(b.ox, 75);
  EXPECT_EQ(b.oy, 38);
  int x = 0, y = 0;
  // Each row is x, y and the return value. The walk enters a ring at its top right corner, goes
  // left, down, right and back up, and returns 1 only on the step that enters a new ring: first
  // (1, -1), then (2, -2) after the eight steps of ring one.
  const int expected[][3] = {{1, -1, 1}, {0, -1, 0}, {-1, -1, 0}, {-1, 0, 0}, {-1, 1, 0},
                             {0, 1, 0},  {1, 1, 0},  {1, 0, 0},   {2, -2, 1}, {1, -2, 0}};
  for (const auto& step : expected) {
    EXPECT_EQ(inc_xy(&x, &y), step[2]);
    EXPECT_EQ(x, step[0]);
    EXPECT_EQ(y, step[1]);
  }
}

TEST_F(Redraw, ASmallFrameDrawsInOneBlockAndCountsEightInTheSpiral) {
  Coordinate a("http://h/a.crd", kPlane);
  set_painter(a.get(), [](qz_point) { return kRed; });
  daviri_flame* f = nullptr;
  // Both counters are running totals, so the checks below use differences.
  const int calls = draw_calls(), passes = area_draw_calls();
  ASSERT_TRUE(in_task([&] {
    f = open_frame(100, 100);
    add_layer(f, a.get(), 1.0f, nullptr, 0, 0, 0, 1);
  }));
  settle();
  // The centre block reaches from -78 to 178 and covers the whole frame. The eight blocks of the
  // first ring are counted but have nothing to draw, hence one draw call.
  EXPECT_EQ(spiral_count, 8);
  EXPECT_EQ(draw_calls() - calls, 1);
  // A new layer's pending marks are drawn in one pass over the whole view.
  EXPECT_EQ(area_draw_calls() - passes, 1);
  EXPECT_GT(redraw_events(f), 0);
  ASSERT_TRUE(in_task([&] {
    daviri_plane plane;
    EXPECT_GT(wf_redraw(f, &plane, 0, 0, 100, 100), 0);
    // Stops the task body before the index below could read past a short plane.
    ASSERT_EQ(plane.pixels.size(), 10000u);
    // The default overlay over no colour takes the layer's colour.
    EXPECT_EQ(plane.pixels[5050], kRed);
    wf_close(f);
  }));
  settle();
}

TEST_F(Redraw, ADirtyRectangleLeftOfTheFrameWakesNobody) {
  Coordinate a("http://h/a.crd", kPlane);
  daviri_flame* f = nullptr;
  std::int32_t id = 0;
  ASSERT_TRUE(in_task([&] {
    f = open_frame(50, 50);
    id = add_layer(f, a.get(), 1.0f);
  }));
  settle();
  ASSERT_TRUE(in_task([&] {
    const int started = load_tasks_started();
    const qz_rect left{-30, 0, -1, 50};
    // The return value is 0 for this rectangle and also for the one inside the frame, so only the
    // wake count, the layer's flag and the number of started tasks tell the two apart.
    EXPECT_EQ(win_flame_dirty(f, id, &left, kLayerDirtyBits, 0), 0);
    wf_lock(f);
    EXPECT_EQ(f->wake_count, 0);
    EXPECT_EQ(_get_wf_ptr(f, id)->flags & kLayerLoadWork, 0u);
    wf_unlock(f);
    EXPECT_EQ(load_tasks_started(), started);
    const qz_rect inside{0, 0, 5, 5};
    EXPECT_EQ(win_flame_dirty(f, id, &inside, kLayerDirtyBits, 0), 0);
    EXPECT_EQ(load_tasks_started(), started + 1);
    wf_close(f);
  }));
  settle();
}

TEST_F(Redraw, ArrivingDataMarkTheFirstVisibleLayerOfEachFrameShowingTheResource) {
  Coordinate a("http://h/a.crd", kPlane), other("http://h/o.crd", kPlane);
  set_painter(a.get(), [](qz_point) { return kRed; });
  set_painter(other.get(), [](qz_point) { return kRed; });
  daviri_flame *f = nullptr, *g = nullptr, *h = nullptr;
  std::int32_t fa = 0, ga = 0;
  ASSERT_TRUE(in_task([&] {
    f = open_frame(50, 50);
    g = open_frame(50, 50);
    h = open_frame(50, 50);
    fa = add_layer(f, a.get(), 1.0f);
    ga = add_layer(g, a.get(), 1.0f);
    add_layer(h, other.get(), 1.0f);
  }));
  settle();
  // Takes the frame's lock itself, so it is called with the lock released.
  auto stale_cells = [](daviri_flame* frame, std::int32_t id) {
    wf_lock(frame);
    const win_flame* layer = _get_wf_ptr(frame, id);
    int n = 0;
    for (int i = 0; i < 50 * 50; ++i) n += (layer->pixels[i] & kCellStale) != 0;
    wf_unlock(frame);
    return n;
  };
  ASSERT_TRUE(in_task([&] {
    // One pair per frame that shows the resource, none for the third.
    wfid_include* pairs = wf_search_wfid_include_resource(a.get());
    std::vector<std::pair<daviri_flame*, std::int32_t>> got;
    for (const wfid_include* p = pairs; p != nullptr; p = p->next) got.push_back({p->frame, p->layer_id});
    free_wfid_include_resource(pairs);
    // The order of the pairs in the list is not part of what is tested, so both sides are sorted
    // before they are compared.
    std::sort(got.begin(), got.end());
    std::vector<std::pair<daviri_flame*, std::int32_t>> want{{f, fa}, {g, ga}};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // A hidden layer takes no part: only the other frame is marked.
    wf_lock(g);
    _get_wf_ptr(g, ga)->flags |= kLayerHidden;
    wf_unlock(g);
    // No cell is stale after settle, so any stale cell counted below comes from the rectangle
    // inserted next.
    EXPECT_EQ(stale_cells(f, fa), 0);
    wf_insert_dirty_rect(a.get(), qz_rect{-10, -10, 10, 10}, kLayerRasterDirty, 0, 0);
    EXPECT_GT(stale_cells(f, fa), 0);
    EXPECT_EQ(stale_cells(g, ga), 0);
    wf_lock(g);
    _get_wf_ptr(g, ga)->flags &= ~kLayerHidden;
    wf_unlock(g);
    wf_close(f);
    wf_close(g);
    wf_close(h);
  }));
  settle();
}

TEST_F(Redraw, ABlockDrawnDuringAMoveLandsShiftedByTheMove) {
  Coordinate a("http://h/a.crd", kPlane);
  // Red left of x = 50 in the layer's coordinates (cells, resolution 1).
  set_painter(a.get(), [](qz_point p) { return p.x < 50 ? kRed : kBlue; });
  daviri_flame* f = nullptr;
  std::int32_t id = 0;
  bool moved = false;
  set_draw_hook([&](draw_request* request) {
    // Only the first draw is disturbed. The move makes further drawing necessary, and moving again
    // on each of those draws would spoil the positions checked below.
    if (moved) return;
    moved = true;
    // The widget moves the frame by (5, 0) while the block is drawn.
    daviri_flame* frame = request->frame;
    // The hook can take the lock because the block is drawn with it released. That gap is what
    // lets a move come in during a draw.
    wf_lock(frame);
    win_flame* layer = _get_wf_ptr(frame, request->layer_id);
    win_flame_move(frame, layer, 0, 0, 5, 0, nullptr);
    wf_unlock(frame);
  });
  ASSERT_TRUE(in_task([&] {
    f = open_frame(100, 20);
    id = add_layer(f, a.get(), 1.0f, nullptr, 50, 10, 0, 1);
  }));
  settle();
  // The hook refers to locals of this test, so it is removed before they go out of scope.
  set_draw_hook(nullptr);
  ASSERT_TRUE(moved);
  ASSERT_TRUE(in_task([&] {
    wf_lock(f);
    win_flame* layer = _get_wf_ptr(f, id);
    // Cell 49 of the request (red) now lies at 54, cell 50 (blue) at 55.
    EXPECT_EQ(layer->pixels[10 * 100 + 54] & ~kCellStale, kRed);
    EXPECT_EQ(layer->pixels[10 * 100 + 55] & ~kCellStale, kBlue);
    // The vacated columns were drawn again afterwards, from the new view.
    EXPECT_EQ(layer->pixels[10 * 100 + 2] & ~kCellStale, kRed);
    wf_unlock(f);
    wf_close(f);
  }));
  settle();
}

TEST_F(Redraw, AZoomDuringABlockDrawThrowsTheBlockAway) {
  Coordinate a("http://h/a.crd", kPlane);
  set_painter(a.get(), [](qz_point) { return kRed; });
  daviri_flame* f = nullptr;
  std::int32_t id = 0;
  int zooms = 0;
  set_draw_hook([&](draw_request* request) {
    if (zooms++ > 0) return;
    daviri_flame* frame = request->frame;
    wf_lock(frame);
    // The size stays the same, yet the call still counts as a zoom: a block begun before it must
    // not land.
    win_flame_zoom(frame, _get_wf_ptr(frame, request->layer_id), frame->width, frame->height, nullptr, nullptr);
    wf_unlock(frame);
  });
  ASSERT_TRUE(in_task([&] {
    f = open_frame(30, 30);
    f->option = 0;  // hold the load tasks until the check below
    id = add_layer(f, a.get(), 1.0f);
  }));
  ASSERT_TRUE(in_task([&] {
    wf_lock(f);
    win_flame* layer = _get_wf_ptr(f, id);
    wf_unlock(f);
    wf_lock(f);
    ASSERT_EQ(_win_lock(f, layer), 0);
    // The frame's lock has to be free during the draw, since the hook takes it. The layer's own
    // lock, taken by _win_lock, is held until win_unlock.
    wf_unlock(f);
    // One block, drawn while the zoom comes in: nothing lands.
    int empty = 0;
    EXPECT_EQ(e2d_redraw_rect(f, layer, 0, 0, 30, 30, &empty), 0);
    wf_lock(f);
    EXPECT_EQ(layer->pixels[0], kCellNone | kCellStale) << "stale after the zoom, not red";
    EXPECT_EQ(layer->pixels[465] & ~kCellStale, kCellNone);
    wf_unlock(f);
    win_unlock(f, layer);
    // A plain store wakes nobody, so the two seconds run below give the waiting load tasks time to
    // see the new option.
    f->option = 1;
  }));
  run_for_seconds(2);
  settle();
  set_draw_hook(nullptr);
  ASSERT_TRUE(in_task([&] {
    // The next redraw draws it again.
    wf_lock(f);
    // Cell 465 is row 15, column 15, the same cell that had no colour after the discarded draw.
    EXPECT_EQ(_get_wf_ptr(f, id)->pixels[465] & ~kCellStale, kRed);
    wf_unlock(f);
    wf_close(f);
  }));
  settle();
}

TEST_F(Redraw, CellsADrawLeavesWithoutANumberGetNoColour) {
  Coordinate a("http://h/a.crd", kPlane);
  set_painter(a.get(), [](qz_point) { return kRed; });
  set_draw_hook([](draw_request* request) {
    // The first cell's weight and the second cell's point are spoilt.
    request->weights[0] = NAN;
    request->points[1].x = NAN;
  });
  daviri_flame* f = nullptr;
  std::int32_t id = 0;
  ASSERT_TRUE(in_task([&] {
    f = open_frame(10, 10);
    id = add_layer(f, a.get(), 1.0f);
  }));
  settle();
  set_draw_hook(nullptr);
  ASSERT_TRUE(in_task([&] {
    wf_lock(f);
    const std::uint32_t* pixels = _get_wf_ptr(f, id)->pixels;
    EXPECT_EQ(pixels[0] & ~kCellStale, kCellNone);
    EXPECT_EQ(pixels[1] & ~kCellStale, kCellNone);
    EXPECT_EQ(pixels[2] & ~kCellStale, kRed);
    wf_unlock(f);
    wf_close(f);
  }));
  settle();
}

TEST_F(Redraw, AThousandWakeUpsInOneTickStartAtMostSevenLoadTasks) {
  Coordinate a("http://h/a.crd", kPlane);
  daviri_flame* f = nullptr;
  ASSERT_TRUE(in_task([&] {
    f = open_frame(20, 20);
    add_layer(f, a.get(), 1.0f);
  }));
  settle();
  ASSERT_TRUE(in_task([&] {
    const int started = load_tasks_started();
    wf_lock(f);
    // Wake-ups beyond the limit must start nothing: the number of tasks started comes to exactly
    // kMaxLoadTasks, not 1000.
    for (int i = 0; i < 1000; ++i) _wakeup_wf(f, f->layers);
    EXPECT_LE(f->load_tasks, kMaxLoadTasks);
    wf_unlock(f);
    EXPECT_EQ(load_tasks_started() - started, kMaxLoadTasks);
  }));
  settle();
  // Each load task has to take itself off the count when it ends; otherwise the frame would stay
  // at its limit and later wake-ups could start none.
  EXPECT_EQ(f->load_tasks, 0);
  ASSERT_TRUE(in_task([&] { wf_close(f); }));
  settle();
}

}  // namespace

namespace {

TEST(Compose, TheFramesOwnCompositionEqualsTheDefaultOverlay) {
  std::uint32_t seed = 12345;
  // A fixed seed makes a failure repeatable. The unsigned product wraps modulo 2^32, which is well
  // defined.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  const int w = 37, h = 11;
  for (float opacity : {1.0f, 0.9999f, 0.5f, 0.3f, 0.01f, 0.0f}) {
    std::vector<std::uint8_t> mask(w * h);
    std::vector<std::uint32_t> source(w * h), expected(w * h), got(w * h);
    for (int i = 0; i < w * h; ++i) {
      // About a quarter of the mask is 0. The shift drops the lowest bits, which repeat after a
      // few steps in a generator of this kind.
      mask[i] = (next() >> 7) % 4 == 0 ? 0 : 1;
      // Every kind of cell: marked, colourless, plain.
      source[i] = next() & (next() % 3 == 0 ? 0xffffffffu : 0xbfffffffu);
      expected[i] = got[i] = next() & (next() % 4 == 0 ? 0xffffffffu : 0x3fffffffu);
    }
    overlay_entry overlay{nullptr, 1, &ovf_transparent, {}, opacity};
    // The area starts at (2, 1) inside the 37 x 11 arrays, so an implementation that mixes up row
    // length and area width shows a difference.
    compositing_request a{mask.data(), expected.data(), w, h, 2, 1, 30, 9, source.data(), w, h, 2, 1};
    // Copied before either function runs; the two requests share mask and source and differ only
    // in the destination.
    compositing_request b = a;
    b.destination = got.data();
    ovf_transparent(&overlay, &a);
    frame_compose_transparent(&overlay, &b);
    // Compares the whole arrays, so a write outside the area by just one of the two functions
    // fails as well.
    EXPECT_EQ(got, expected) << opacity;
  }
}

}  // namespace

namespace {

TEST_F(Redraw, ArrivingDataMarkTheLayersThatShowThemByTheirContent) {
  Coordinate a("http://h/a.crd", kPlane);
  daviri_flame* f = nullptr;
  std::int32_t id = 0;
  ASSERT_TRUE(in_task([&] {
    f = open_frame(40, 40);
    id = add_layer(f, a.get(), 1.0f, nullptr, 20, 20, 0, 1);
  }));
  settle();
  ASSERT_TRUE(in_task([&] {
    wf_lock(f);
    win_flame* layer = _get_wf_ptr(f, id);
    for (int i = 0; i < 1600; ++i) layer->pixels[i] &= ~kCellStale;
    // Leaves a layer that shows raster data only, with no dirty bits, so whatever is found below
    // was set by the two inserts.
    layer->flags &= ~(kLayerDirtyBits | kLayerHasPolygon | kLayerHasMarks);
    layer->flags |= kLayerHasRaster;
    wf_unlock(f);
    // Polygons arrive: the layer shows none, so nothing is marked.
    wf_insert_dirty_rect(a.get(), qz_rect{10, 10, 14, 14}, kLayerPolygonDirty, 0, 0);
    wf_lock(f);
    int stale = 0;
    for (int i = 0; i < 1600; ++i) stale += (layer->pixels[i] & kCellStale) != 0;
    EXPECT_EQ(stale, 0);
    wf_unlock(f);
    // Raster data: cells (10, 26) to (14, 30) (y grows down the screen),
    // widened by one cell each way.
    wf_insert_dirty_rect(a.get(), qz_rect{10, 10, 14, 14}, kLayerRasterDirty, 1, 1);
    wf_lock(f);
    EXPECT_NE(layer->pixels[27 * 40 + 12] & kCellStale, 0u);
    // Column 9, row 25 is the corner gained by the widening: 10 - 1 and 26 - 1. Cell (20, 20) lies
    // well outside and must stay clean.
    EXPECT_NE(layer->pixels[25 * 40 + 9] & kCellStale, 0u);
    EXPECT_EQ(layer->pixels[20 * 40 + 20] & kCellStale, 0u);
    EXPECT_NE(layer->flags & kLayerRasterDirty, 0u);
    wf_unlock(f);
    wf_close(f);
  }));
  settle();
}

}  // namespace

// A block copied back across the frame's edges (it was drawn before a move
// of (-3, +2)): every cell against the cell-by-cell rule, with weights below
// 0 (left alone), -0 and NaN, points not finite, and stale bits kept.
TEST_F(Redraw, ABlockCopiedBackAcrossTheFrameEdgesFollowsTheCellRule) {
  Coordinate a("http://h/a.crd", kPlane);
  set_painter(a.get(), [](qz_point) { return kRed; });
  daviri_flame* f = nullptr;
  std::int32_t id = 0;
  ASSERT_TRUE(in_task([&] {
    f = open_frame(10, 6);
    f->option = 0;
    id = add_layer(f, a.get(), 1.0f);
  }));
  ASSERT_TRUE(in_task([&] {
    wf_lock(f);
    win_flame* layer = _get_wf_ptr(f, id);
    const int W = f->width, H = f->height;
    // Block (1, 1)-(8, 6), 7 x 5 cells; after the move it covers
    // (-2, 3)-(5, 8).
    const int x0 = 1, y0 = 1, x1 = 8, y1 = 6, bw = x1 - x0, n = bw * (y1 - y0);
    std::vector<std::uint32_t> colours(n);
    std::vector<float> weights(n);
    std::vector<qz_point> points(n);
    // Seven kinds for a block seven cells wide, so each column has one kind. The move pushes the
    // first two columns off the left edge; -0, NaN, 0.5, -infinity and 2 land in columns 0 to 4.
    const float kinds[] = {1.0f, -1.0f, -0.0f, NAN, 0.5f, -INFINITY, 2.0f};
    for (int i = 0; i < n; ++i) {
      colours[i] = static_cast<std::uint32_t>(i) * 7919u & 0x3fffffffu;
      weights[i] = kinds[i % 7];
      // Periods 5 and 11 share no factor with the width of 7, so the bad points wander across the
      // columns and meet different weights.
      points[i] = {static_cast<float>(i), i % 5 == 3 ? INFINITY : i % 11 == 4 ? NAN : 1.0f};
    }
    // Every third cell starts stale, so the check covers both a kept stale bit and a clear one.
    for (int k = 0; k < W * H; ++k) layer->pixels[k] = (k % 3 == 0 ? kCellStale : 0u) | static_cast<std::uint32_t>(k);
    std::memset(f->dirty, 0, static_cast<std::size_t>(W) * H);
    std::vector<std::uint32_t> want(layer->pixels, layer->pixels + W * H);
    std::vector<std::uint8_t> want_dirty(static_cast<std::size_t>(W) * H, 0);
    const int mx = -3, my = 2;
    for (int y = y0 + my, i = 0; y < y1 + my; ++y)
      for (int x = x0 + mx; x < x1 + mx; ++x, ++i) {
        // Neither -0 nor NaN is below 0, so both pass this test: -0 is written as a normal weight,
        // and NaN becomes a cell without colour. Of the 35 cells 15 fall on the frame, and the
        // three of weight -infinity are skipped, which leaves 12 written.
        if (x < 0 || y < 0 || x >= W || y >= H || weights[i] < 0.0f) continue;
        const bool bad = std::isnan(weights[i]) || !std::isfinite(points[i].x) || !std::isfinite(points[i].y);
        const std::int64_t at = static_cast<std::int64_t>(y) * W + x;
        // The stale bit comes from the old cell and never from the new colour, so a cell marked
        // again during the draw is still drawn again later.
        want[at] = ((bad ? kCellNone : colours[i]) & ~kCellStale) | (want[at] & kCellStale);
        want_dirty[at] = 1;
      }
    layer->discard = 0;
    // Set by hand instead of through win_flame_move, so the pixels stay where they are and only
    // the landing of the block shifts.
    layer->move_x = mx;
    layer->move_y = my;
    copy_pixels(f, layer, colours.data(), weights.data(), points.data(), x0, y0, x1, y1);
    for (int k = 0; k < W * H; ++k) {
      EXPECT_EQ(layer->pixels[k], want[k]) << "cell " << k;
      EXPECT_EQ(f->dirty[k], want_dirty[k]) << "cell " << k;
    }
    layer->move_x = layer->move_y = 0;
    wf_unlock(f);
    wf_close(f);
  }));
  settle();
}

// A block whose stale cells lie scattered: the request covers exactly their
// box, only they carry a weight, and they are no longer stale afterwards.
TEST_F(Redraw, ABlockRequestCoversTheBoxOfItsScatteredStaleCells) {
  Coordinate a("http://h/a.crd", kPlane);
  set_painter(a.get(), [](qz_point) { return kRed; });
  float rect[4] = {0, 0, 0, 0};
  int weighted = 0, count = 0;
  set_draw_hook([&](draw_request* request) {
    // Copied out in the hook, so that the checks after the draw do not depend on the request still
    // being there.
    std::copy(request->rect, request->rect + 4, rect);
    count = request->count;
    weighted = 0;
    // Cells in the box that were not stale carry a weight below 0, so this counts only the cells
    // that are really asked for.
    for (int i = 0; i < request->count; ++i) weighted += request->weights[i] >= 0.0f;
  });
  daviri_flame* f = nullptr;
  std::int32_t id = 0;
  ASSERT_TRUE(in_task([&] {
    f = open_frame(30, 30);
    f->option = 0;  // hold the load tasks
    id = add_layer(f, a.get(), 1.0f);
  }));
  ASSERT_TRUE(in_task([&] {
    wf_lock(f);
    win_flame* layer = _get_wf_ptr(f, id);
    for (int k = 0; k < 900; ++k) layer->pixels[k] &= ~kCellStale;
    // (3, 7), (20, 5), (11, 25) and the row's last cell (29, 12) outside
    // the block asked for.
    for (int k : {7 * 30 + 3, 5 * 30 + 20, 25 * 30 + 11, 12 * 30 + 29}) layer->pixels[k] |= kCellStale;
    ASSERT_EQ(_win_lock(f, layer), 0);
    wf_unlock(f);
    int empty = 0;
    EXPECT_EQ(e2d_redraw_rect(f, layer, 0, 0, 25, 30, &empty), 0);
    EXPECT_EQ(rect[0], 3.0f);
    EXPECT_EQ(rect[1], 5.0f);
    // The end edges are exclusive: x runs from 3 to 20 + 1 and y from 5 to 25 + 1, which gives 18
    // x 21 = 378 points for three stale cells.
    EXPECT_EQ(rect[2], 21.0f);
    EXPECT_EQ(rect[3], 26.0f);
    EXPECT_EQ(count, 18 * 21);
    EXPECT_EQ(weighted, 3);
    wf_lock(f);
    // Compared without masking the stale bit, so this checks the colour and the cleared mark
    // together.
    EXPECT_EQ(layer->pixels[7 * 30 + 3], kRed);
    EXPECT_EQ(layer->pixels[25 * 30 + 11], kRed);
    EXPECT_NE(layer->pixels[12 * 30 + 29] & kCellStale, 0u) << "outside the block: still stale";
    wf_unlock(f);
    win_unlock(f, layer);
    f->option = 1;
  }));
  set_draw_hook(nullptr);
  ASSERT_TRUE(in_task([&] { wf_close(f); }));
  settle();
}
