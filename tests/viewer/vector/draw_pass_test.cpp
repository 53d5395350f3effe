/*
 * Checks the steps that prepare a draw: choosing the level to draw and the level of its tiles,
 * listing those tiles under a cap, and collecting the visible objects. Collected objects stay
 * pinned until release_draw_list is called, so each collect here is paired with a release.
 */
#include "vector_test_support.h"
#include "viewer/vector/draw_pass.h"

#include <gtest/gtest.h>

#include <vector>

TEST(DrawPass, LevelChoiceByResolutionAndTileCount) {
  // The pitch doubles per level, so each level up quarters the tiles: the huge rectangle still
  // needs 125 x 125 at level 3, the last. Only tile_level moves for that; the objects stay at
  // level 0.
  qz_point pitches[4] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}};
  const qz_rect small{0, 0, 5, 5}, huge{0, 0, 1000, 1000};
  struct Case {
    std::int32_t kind;
    double reso;
    qz_rect rect;
    bool draw;
    std::int32_t level, tile_level;
  } cases[] = {
      {1, 1e-9, huge, true, 0, 0},     // plain: level 0, nothing asked
      {2, 60.0, small, false, 0, 0},   // above 5 x the base resolution
      {2, 9.0, small, true, 0, 0},     // 9 > 0.5 x 10
      {2, 3.0, small, true, 1, 1},
      {2, 1.0, small, true, 3, 3},
      {2, 0.1, small, false, 0, 0},    // finer than every level
      {3, 1.0, small, false, 0, 0},    // kind 3 beyond level 2
      {3, 3.0, small, true, 0, 0},
      // 1,000,000 level-0 tiles: halved per level up, held at the last.
      {2, 9.0, huge, true, 0, 3},
  };
  for (const Case& c : cases) {
    level_choice l = choose_draw_level(c.kind, c.reso, 10.0, 4, pitches, c.rect);
    EXPECT_EQ(l.draw, c.draw) << c.kind << " " << c.reso;
    if (!c.draw) continue;
    EXPECT_EQ(l.level, c.level) << c.kind << " " << c.reso;
    EXPECT_EQ(l.tile_level, c.tile_level) << c.kind << " " << c.reso;
    EXPECT_LT(l.tile_level, 4);
  }
}

TEST(DrawPass, TileListIsBounded) {
  const auto four = level_tiles({0.5f, 0.5f, 1.5f, 1.5f}, {0, 0}, {1, 1}, 100);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[3].column, 1);
  EXPECT_EQ(four[3].row, 1);
  EXPECT_EQ(level_tiles({0, 0, 1e6f, 1e6f}, {0, 0}, {1, 1}, 100).size(), 100u);
  // A pitch of 0 has to give no tiles rather than a division by zero.
  EXPECT_TRUE(level_tiles({0, 0, 1, 1}, {0, 0}, {0, 1}, 100).empty());
  EXPECT_TRUE(level_tiles(kEmptyRect, {0, 0}, {1, 1}, 100).empty());
}

TEST(DrawPass, ObjectsInUnsignedCodeOrderVisibleAtTheLevelAndPinned) {
  test_store s;
  // Made out of order, with a code that has the top bit set: compared as signed numbers,
  // 0x80000000 would come first instead of last.
  for (std::uint32_t code : {3u, 1u, 0x80000000u, 2u, 0x7fffffffu}) make_polygon(&s.store, code, {{{0, 0}, {4, 0}, {4, 4}}});
  vector_object* hidden = make_polygon(&s.store, 9, {{{0, 0}, {4, 0}, {4, 4}}});
  hidden->level_low = 2;
  hidden->level_high = 5;
  make_polygon(&s.store, 10, {{{50, 50}, {54, 50}, {54, 54}}});  // outside the rectangle
  const std::vector<vector_object*> list = collect_draw_list(&s.store, {1, 1, 2, 2}, 0);
  std::vector<std::uint32_t> codes;
  for (vector_object* o : list) codes.push_back(o->code);
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{1, 2, 3, 0x7fffffffu, 0x80000000u}));
  for (vector_object* o : list) EXPECT_EQ(o->pins, 1);
  EXPECT_FALSE(free_object(&s.store, list[0]));  // pinned during the pass
  release_draw_list(list);
  // The objects can still be read here because releasing takes off the pin and leaves them in the
  // store.
  for (vector_object* o : list) EXPECT_EQ(o->pins, 0);
  const std::vector<vector_object*> at3 = collect_draw_list(&s.store, {1, 1, 2, 2}, 3);
  EXPECT_EQ(at3.size(), 6u);  // 9 shows at levels 2 to 5
  release_draw_list(at3);
}
