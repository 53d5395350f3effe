/*
 * Checks how tile grid descriptions are parsed, how a rectangle becomes a range of tiles, and how
 * binary point records are filtered to a rectangle. The filter test builds its input byte by byte
 * through the helpers, then reads the output at fixed offsets, so a change to the helpers' layout
 * must be matched there.
 */
#include "server/tile_grid.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Most significant byte first; the cast keeps the low eight bits of each shift.
void put32(std::string* out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<char>(v >> s));
}
void putf(std::string* out, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put32(out, v);
}
// A long point list of code 7 with the points given.
std::string point_list(std::initializer_list<std::pair<float, float>> points) {
  // Eight header bytes put the count at 8 to 11 and the code at 12 to 15. The brace list keeps the
  // zero bytes.
  std::string out = {3, 2, 0, 2, 0, 1, 0, 0};
  put32(&out, static_cast<std::uint32_t>(points.size()));
  put32(&out, 7);
  std::uint32_t n = 0;
  for (auto [x, y] : points) {
    out += std::string{1, 1, 0, 0};
    put32(&out, n++);
    putf(&out, x);
    putf(&out, y);
  }
  return out;
}

TEST(TileGrid, ReadsPyramidsAndTiledGridsAndRefusesTheRest) {
  struct row {
    const char* text;
    bool ok;
    int levels;
  } rows[] = {
      {"(pyramid (levels 2) (origin -1.5 2) (pitch 0 1 2) (pitch 1 2 4))", true, 2},
      {"(tiled (origin -320 -320) (pitch 10 10))", true, 1},
      {"(pyramid (levels 2) (origin 0 0) (pitch 0 1 1))", false, 0},          // a level without pitch
      {"(pyramid (levels 1) (origin 0 0) (pitch 0 0 1))", false, 0},          // pitch not positive
      {"(pyramid (levels 40) (origin 0 0) (pitch 0 1 1))", false, 0},         // too many levels
      {"(pyramid (levels 1) (origin 0 0) (pitch 3 1 1))", false, 0},          // a level it lacks
      {"(vector)", false, 0},
  };
  for (const row& r : rows) {
    tile_grid grid;
    EXPECT_EQ(parse_tile_grid(r.text, &grid), r.ok) << r.text;
    if (r.ok) EXPECT_EQ(grid.levels, r.levels) << r.text;
  }
}

TEST(TileGrid, TilesMeetingAClosedRectangleAreBounded) {
  tile_grid grid;
  ASSERT_TRUE(parse_tile_grid("(pyramid (levels 2) (origin 0 0) (pitch 0 1 1) (pitch 1 2 2))", &grid));
  tile_range r;
  ASSERT_TRUE(tiles_meeting(grid, 0, 0.5, 0.5, 2.0, 1.0, 64, &r));  // upper edges belong to the next tile
  EXPECT_EQ(r.column0, 0);
  EXPECT_EQ(r.column1, 2);
  EXPECT_EQ(r.row0, 0);
  EXPECT_EQ(r.row1, 1);
  // Pitch 2 puts x = 3 in column 1 and x = -1 in column -1; rounding toward zero would give 0.
  ASSERT_TRUE(tiles_meeting(grid, 1, 3.0, 3.0, -1.0, -1.0, 64, &r));  // corners in either order
  EXPECT_EQ(r.column0, -1);
  EXPECT_EQ(r.column1, 1);
  // Coordinates 0 to 100 at pitch 1 touch 101 columns and 101 rows, over the limit of 64.
  EXPECT_FALSE(tiles_meeting(grid, 0, 0, 0, 100, 100, 64, &r));
  EXPECT_FALSE(tiles_meeting(grid, 2, 0, 0, 1, 1, 64, &r));
  // The product overflows to infinity, which has no tile index.
  EXPECT_FALSE(tiles_meeting(grid, 0, 0, 0, 1e300 * 1e300, 1, 64, &r));
}

TEST(TileGrid, FilterKeepsColoursAndThePointsInsideAndRefusesCutRecords) {
  std::string records(20, '\0');
  records[0] = 1;
  records += point_list({{0.5f, 0.5f}, {5.0f, 5.0f}, {1.0f, 1.0f}});
  records += point_list({{9.0f, 9.0f}});  // nothing inside: dropped
  // The point (1, 1) lies on the corner and counts as inside.
  point_filter f{0, 0, 1, 1};
  std::string out;
  ASSERT_TRUE(filter_trailer_records(records, f, &out));
  EXPECT_EQ(f.kept, 2u);
  ASSERT_EQ(out.size(), 20u + 16u + 2u * 16u);
  EXPECT_EQ(out[20], 3);
  EXPECT_EQ(static_cast<unsigned char>(out[20 + 11]), 2u);  // the count, now 2
  EXPECT_EQ(static_cast<unsigned char>(out[20 + 15]), 7u);  // the code stays
  // This cuts the last point's y, in a list that would be dropped anyway, yet the call must still
  // fail.
  std::string cut = records.substr(0, records.size() - 4);
  out.clear();
  point_filter g{0, 0, 1, 1};
  EXPECT_FALSE(filter_trailer_records(cut, g, &out));
  std::string unknown = records;
  unknown[20] = 9;
  EXPECT_FALSE(filter_trailer_records(unknown, g, &out));
}

}  // namespace
