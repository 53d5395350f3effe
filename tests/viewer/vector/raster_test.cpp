#include "vector_test_support.h"
#include "viewer/vector/raster.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const object_color kGreen{1023u << 10, 1.0f, 0.0f};
const object_color kRed{1023u, 1.0f, 0.0f};

}  // namespace

TEST(LineTo, ASegmentShorterThanACellPaintsItsColour) {
  for (const object_color& colour : {kGreen, kRed}) {
    test_block b(20, 10);
    line_to(b.block, 10.2f, 5.0f, 10.4f, 5.3f, colour);
    EXPECT_EQ(b.painted(), 1);
    EXPECT_EQ(b.at(10, 5), colour.cell);
  }
  // Half weight mixes with what is there rather than overwriting it.
  test_block b(20, 10);
  b.cells[5 * 20 + 10] = 1000u;
  line_to(b.block, 10.2f, 5.0f, 10.4f, 5.3f, object_color{1000u << 20, 0.5f, 0.5f});
  EXPECT_EQ(b.at(10, 5), 500u | 500u << 20);
}

TEST(LineTo, RowsAndColumnsRoundToEven) {
  test_block b(20, 10);
  line_to(b.block, 2.0f, 7.5f, 12.0f, 7.5f, kGreen);
  for (int x = 0; x < 20; ++x) {
    EXPECT_EQ(b.at(x, 7), kNoColor) << x;
    EXPECT_EQ(b.at(x, 8) == kGreen.cell, x >= 2 && x <= 12) << x;
  }
  test_block v(20, 10);
  line_to(v.block, 6.5f, 1.0f, 6.5f, 4.0f, kGreen);  // rint(6.5) = 6
  EXPECT_EQ(v.painted(), 4);
  for (int y = 1; y <= 4; ++y) EXPECT_EQ(v.at(6, y), kGreen.cell);
}

TEST(LineTo, DiagonalsStepOneCellPerRow) {
  test_block b(10, 10);
  line_to(b.block, 0.0f, 0.0f, 9.0f, 9.0f, kGreen);
  EXPECT_EQ(b.painted(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b.at(i, i), kGreen.cell);
  test_block steep(10, 10);
  line_to(steep.block, 1.0f, 0.0f, 3.0f, 9.0f, kGreen);
  EXPECT_EQ(steep.painted(), 10);  // one cell per row
  for (int y = 0; y < 10; ++y) {
    int x = static_cast<int>(std::nearbyint(1.0 + 2.0 * y / 9.0));
    EXPECT_EQ(steep.at(x, y), kGreen.cell) << y;
  }
}

TEST(LineTo, ClipsToTheBlock) {
  struct Case {
    float ax, ay, bx, by;
    int painted;
  } cases[] = {
      {-1000.0f, 5.0f, 1000.0f, 5.0f, 20},     // across: one row of the block
      {-1e30f, 3.0f, 1e30f, 3.0f, 20},         // far ends do not overflow
      {25.0f, 0.0f, 25.0f, 9.0f, 0},           // vertical, right of the block
      {3.0f, -5.0f, 3.0f, -1.0f, 0},           // above the block
      {-10.0f, -10.0f, 30.0f, 30.0f, 10},      // diagonal across the corner
      {NAN, 1.0f, 5.0f, 1.0f, 0},
      {1.0f, 1.0f, INFINITY, 1.0f, 0},
  };
  for (const Case& c : cases) {
    test_block b(20, 10);
    line_to(b.block, c.ax, c.ay, c.bx, c.by, kGreen);
    EXPECT_EQ(b.painted(), c.painted) << c.ax << "," << c.ay << " " << c.bx << "," << c.by;
  }
}

TEST(LineTo, BlockOffsetPlacesCells) {
  std::vector<std::uint32_t> cells(100, kNoColor);
  cell_block block{cells.data(), 100, 50, 10, 10, 10};
  line_to(block, 100.0f, 51.0f, 120.0f, 51.0f, kGreen);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(cells[10 + j], kGreen.cell);
  int painted = 0;
  for (std::uint32_t c : cells) painted += c != kNoColor;
  EXPECT_EQ(painted, 10);
}

TEST(Qz2i, NearestIntegerTiesToEven) {
  struct Case {
    float x;
    std::int32_t want;
  } cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, 0}, {-1.5f, -2}, {7.49f, 7}, {1e20f, INT32_MAX}, {-1e20f, INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(qz2i_point(c.x, 0.0f).x, c.want) << c.x;
}
