// The raster row's drawing: the level chosen by the view's density, the
// deepest loaded node standing in for a missing one (counted as missing
// data), points outside the image skipped, the exit and moving tests, the
// look-up cache's fast path agreeing with the matrix at every level, and
// the point operation's bounds.
#include "tests/viewer/frame/frame_test_support.h"
#include "tests/viewer/frame/raster/raster_fixture.h"

#include "viewer/frame/indicate_list.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using raster_test::Raster;
using raster_test::Request;

std::uint32_t grey(int v) { return colour_cell(v & 255, v & 255, v & 255); }

int moved_answer = 0;
int moved_calls = 0;
int fake_moved(daviri_flame*, std::int32_t) {
  ++moved_calls;
  return moved_answer;
}

struct RasterSetup {
  RasterSetup() {
    frame_test::start();
    luster_moved = &fake_moved;
    moved_answer = 0;
  }
};

TEST(RasterLevel, ChoiceByTheLargestWeight) {
  struct Case {
    float weight;
    float pitch;
    int levels;
    int want;
  };
  const Case cases[] = {
      {4, 8, 4, 0},     // w = p / 2
      {20, 8, 4, 0},    // w > p
      {2, 8, 4, 2},     // w = p / 4
      {2, 8, 2, 1},     // w = p / 4, only two levels
      {1, 8, 4, 3},     // w = p / 8
      {0.1f, 8, 4, 3},  // coarser than the coarsest level
      {3, 8, 4, 1},     // between p / 4 and p / 2
      {-1, 8, 5, 4},    // no weight: the coarsest level
  };
  for (const Case& c : cases)
    EXPECT_EQ(luster_level_for(c.weight, c.pitch, c.levels), c.want) << c.weight << " " << c.pitch << " " << c.levels;
}

TEST(RasterDraw, MissingNodeReadsItsParentAndCountsMissingData) {
  RasterSetup setup;
  ASSERT_TRUE(frame_test::in_task([] {
    Raster raster(1024, 1024, 3, 1.0f);
    // Only the root (level 2: 4 level-0 pixels a cell) is loaded.
    raster.put_node(2, 0, 0, [](int i, int j) { return grey(i + 2 * j); });
    Request at0({{10, 10}, {11, 10}, {1023, 0}}, 1.0f);
    draw_pixel_data(nullptr, &raster.entry, &at0.request, nullptr);
    EXPECT_EQ(at0.colours[0], grey(10 / 4 + 2 * (10 / 4)));
    EXPECT_EQ(at0.colours[1], grey(11 / 4 + 2 * (10 / 4)));
    EXPECT_EQ(at0.colours[2], grey(1023 / 4));
    EXPECT_GE(at0.request.missing, 1);
    EXPECT_NE(at0.request.content & kDrawPutSomething, 0u);
    EXPECT_NE(at0.request.content & 0x4000u, 0u);
    EXPECT_EQ(raster.entry.luster.request_word, 1);
    EXPECT_FLOAT_EQ(at0.request.resolution_met, 1.0f);
    // Level 1 loaded at (0, 0): the same points now read it, no missing data.
    raster.put_node(1, 0, 0, [](int i, int j) { return grey(100 + i + j); });
    Request at1({{10, 10}, {600, 10}}, 0.4f);
    draw_pixel_data(nullptr, &raster.entry, &at1.request, nullptr);
    EXPECT_EQ(at1.colours[0], grey(100 + 5 + 5));
    // (600, 10) lies in level 1's node (512, 0), not loaded: the root answers.
    EXPECT_EQ(at1.colours[1], grey(600 / 4 + 2 * (10 / 4)));
    EXPECT_EQ(at1.request.missing, 1);
  }));
}

TEST(RasterDraw, PointsOutsideTheImageAndNegativeWeightsAreSkipped) {
  RasterSetup setup;
  ASSERT_TRUE(frame_test::in_task([] {
    Raster raster(300, 200, 2, 2.0f);
    raster.put_node(1, 0, 0, [](int, int) { return grey(9); });
    // x = width / pitch rounds to px = width: skipped.
    Request r({{150.0f, 10}, {149.6f, 10}, {-0.5f, 3}, {10, 100.0f}, {10, 10}}, 0.5f);
    r.weights[4] = -1;
    draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
    EXPECT_EQ(r.colours[0], 7u);
    EXPECT_EQ(r.colours[1], grey(9));  // rintf(299.2) = 299, inside
    EXPECT_EQ(r.colours[2], 7u);
    EXPECT_EQ(r.colours[3], 7u);
    EXPECT_EQ(r.colours[4], 7u);
  }));
}

TEST(RasterDraw, ExitFlagAndMovedLayerStopThePass) {
  RasterSetup setup;
  ASSERT_TRUE(frame_test::in_task([] {
    Raster raster(512, 512, 2, 1.0f);
    raster.put_node(1, 0, 0, [](int, int) { return grey(50); });
    exit_lock_luster(&raster.entry, reinterpret_cast<void*>(std::intptr_t{1}), nullptr);
    Request r({{5, 5}, {6, 6}}, 0.5f);
    draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
    EXPECT_EQ(r.colours[0], 7u);
    EXPECT_EQ(r.request.content, 0u);
    EXPECT_EQ(raster.entry.luster.request_word, 0);
    exit_lock_luster(&raster.entry, nullptr, nullptr);
    moved_answer = 1;
    draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
    EXPECT_EQ(r.colours[0], 7u);
    moved_answer = 0;
    draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
    EXPECT_EQ(r.colours[0], grey(50));
    // No node lock outlives the pass.
    dim_code root[3] = {1, 0, 0};
    int result = 0;
    i_lock_task(matrix_lock);
    matrix_node* node = _get_matrix_node(&result, raster.m, root, -1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->channel_lock_count, 0);
    EXPECT_EQ(node->lock_count, 0);
    i_unlock_task(matrix_lock, "test");
  }));
}

TEST(RasterDraw, FastPathAgreesWithTheMatrixAtEveryLevel) {
  RasterSetup setup;
  ASSERT_TRUE(frame_test::in_task([] {
    for (int divide : {1, 2}) {
      Raster raster(1024, 1024, 3, 1.0f, divide);
      auto paint = [](int level) { return [level](int i, int j) { return grey(i * 3 + j * 7 + level * 50); }; };
      raster.put_node(2, 0, 0, paint(2));
      raster.put_node(1, 0, 0, paint(1));
      raster.put_node(0, 0, 0, paint(0));
      for (int level = 0; level < 3; ++level) {
        // 400 points along rows, so the reuse counter wraps several times.
        std::vector<qz_point> points;
        for (int k = 0; k < 400; ++k) points.push_back({static_cast<float>(k % 200), static_cast<float>(k / 200)});
        const float weight = level == 0 ? 1.0f : (level == 1 ? 0.4f : 0.2f);
        Request r(points, weight);
        draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
        const int shift = level * divide;
        for (int k = 0; k < 400; ++k) {
          const int px = k % 200, py = k / 200;
          ASSERT_EQ(r.colours[k], paint(level)(px >> shift, py >> shift)) << "divide " << divide << " level " << level << " k " << k;
        }
        EXPECT_EQ(r.request.missing, 0);
      }
    }
  }));
}

TEST(RasterPoint, BoundsAndOneIndicateEntryPerResource) {
  RasterSetup setup;
  ASSERT_TRUE(frame_test::in_task([] {
    Raster raster(300, 200, 2, 2.0f);
    zero_url(&raster.entry.entry_url);
    point_request q{};
    auto at = [&](float x, float y) {
      float pair[4] = {x, y, x, y};
      std::memcpy(q.point, pair, sizeof pair);
      return get_point_pixel_data(nullptr, &raster.entry, &q, nullptr);
    };
    EXPECT_EQ(at(-1, 5), -1);
    EXPECT_EQ(q.indicate_list, nullptr);
    EXPECT_EQ(at(150, 5), -1);  // exactly the width
    EXPECT_EQ(at(5, 100), -1);
    EXPECT_EQ(at(149.9f, 99.9f), 0);
    ASSERT_NE(q.indicate_list, nullptr);
    EXPECT_EQ(q.indicate_list->found, 1);
    EXPECT_EQ(at(3, 4), 0);
    EXPECT_EQ(q.indicate_list->next, nullptr);
    free_indicate(q.indicate_list);
  }));
}

}  // namespace
