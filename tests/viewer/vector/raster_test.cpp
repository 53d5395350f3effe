/*
 * Checks how lines and filled areas turn into cells. The line tests draw single segments into a
 * small block and look at which cells were painted, covering rounding, clipping, mixing and block
 * offsets. The fill test feeds the same random rings to the row scan of parity_fill and to a
 * simpler buffer over the whole window, then requires equal masks. The random generators use fixed
 * seeds, so a failing case can be replayed from its name and seed.
 */
#include "buffer_fill.h"
#include "vector_test_support.h"
#include "viewer/vector/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

const object_color kGreen{1023u << 10, 1.0f, 0.0f};
const object_color kRed{1023u, 1.0f, 0.0f};

}  // namespace

TEST(LineTo, ASegmentShorterThanACellPaintsItsColour) {
  for (const object_color& colour : {kGreen, kRed}) {
    test_block b(20, 10);
    line_to(b.block, 10.2f, 5.0f, 10.4f, 5.3f, colour);
    // Both ends round to cell 10, 5. The segment must neither vanish for being short nor paint
    // that cell once per end.
    EXPECT_EQ(b.painted(), 1);
    EXPECT_EQ(b.at(10, 5), colour.cell);
  }
  // Half weight mixes with what is there rather than overwriting it.
  test_block b(20, 10);
  b.cells[5 * 20 + 10] = 1000u;
  line_to(b.block, 10.2f, 5.0f, 10.4f, 5.3f, object_color{1000u << 20, 0.5f, 0.5f});
  // One mix gives 1000 * 0.5 = 500 in both channels; painting the cell a second time would shift
  // them to 250 and 750.
  EXPECT_EQ(b.at(10, 5), 500u | 500u << 20);
}

TEST(LineTo, RowsAndColumnsRoundToEven) {
  test_block b(20, 10);
  // Row 7.5 lies halfway and goes to the even row 8. The column 6.5 further down goes to 6, so
  // rounding halves always up would fail there.
  line_to(b.block, 2.0f, 7.5f, 12.0f, 7.5f, kGreen);
  for (int x = 0; x < 20; ++x) {
    EXPECT_EQ(b.at(x, 7), kNoColor) << x;
    EXPECT_EQ(b.at(x, 8) == kGreen.cell, x >= 2 && x <= 12) << x;
  }
  test_block v(20, 10);
  line_to(v.block, 6.5f, 1.0f, 6.5f, 4.0f, kGreen);  // rint(6.5) = 6
  // Both end rows are painted: 1, 2, 3 and 4.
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
    // The column follows the exact line and is rounded per row: row 2 gives 1.44 and stays in
    // column 1, row 3 gives 1.67 and moves to column 2.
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
  // Counts are enough here because the block has 20 columns and 10 rows: a full horizontal line
  // paints 20 cells, and the diagonal from -10 to 30 paints one cell in each of the 10 rows. Ends
  // that are not finite must paint nothing.
  for (const Case& c : cases) {
    test_block b(20, 10);
    line_to(b.block, c.ax, c.ay, c.bx, c.by, kGreen);
    EXPECT_EQ(b.painted(), c.painted) << c.ax << "," << c.ay << " " << c.bx << "," << c.by;
  }
}

TEST(LineTo, BlockOffsetPlacesCells) {
  std::vector<std::uint32_t> cells(100, kNoColor);
  // The block's first cell stands for column 100, row 50. Row 51 is thus its second row, starting
  // at index 10, and columns beyond 109 are clipped instead of running on into the next row.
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
  // The two huge inputs must stop at the integer limits, since converting an out-of-range float
  // directly is undefined in C++.
  for (const Case& c : cases) EXPECT_EQ(qz2i_point(c.x, 0.0f).x, c.want) << c.x;
}

namespace {

// Random rings over a window: the row scan of parity_fill against the
// whole-window buffer, cell for cell. Each run of spans must also come in
// ascending rows and name every cell once.
struct scan_case {
  const char* name;
  std::int32_t width, height;
  float ox, oy;          // the window's top-left (may be fractional)
  std::int32_t lo, hi;   // vertex coordinates, relative to the window
  std::int32_t points;   // per ring, at most
  std::int32_t rings;    // at most
  std::int32_t snap;     // vertices on multiples of this: horizontal edges, repeated points
};

std::int64_t compare_scans(const scan_case& c, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int32_t> coord(c.lo, c.hi), count(2, c.points), rings(1, c.rings);
  const qz_rect area{c.ox, c.oy, c.ox + c.width, c.oy + c.height};
  parity_fill scan(area, c.width, c.height);
  buffer_fill buffer(area, c.width, c.height);
  // The origin is cut to whole cells because ring points are integers. With an origin of 3.7 the
  // vertices are offset from 3, so they fall at fractions of a cell within the window.
  const std::int32_t bx = static_cast<std::int32_t>(c.ox), by = static_cast<std::int32_t>(c.oy);
  for (std::int32_t k = rings(rng); k > 0; --k) {
    // Dividing and multiplying by snap cuts toward zero: with a snap of 4, both 5 and 7 become 4.
    // Neighbouring vertices thus often share a row or coincide.
    std::vector<int_point> ring;
    for (std::int32_t n = count(rng); n > 0; --n)
      ring.push_back({bx + coord(rng) / c.snap * c.snap, by + coord(rng) / c.snap * c.snap});
    fill_ring(&scan, ring);
    fill_ring(&buffer, ring);
  }
  const std::vector<std::uint8_t> want = buffer.mask();
  std::vector<std::uint8_t> got(want.size(), 0);
  std::int32_t last_row = -1;
  scan.spans([&](std::int32_t row, std::int32_t from, std::int32_t to) {
    // A failed ASSERT inside the lambda only leaves this one call; the scan goes on with its next
    // span, and the masks are still compared at the end.
    ASSERT_GE(row, last_row) << c.name << " seed " << seed;
    ASSERT_TRUE(0 <= row && row < c.height && 0 <= from && from < to && to <= c.width)
        << c.name << " seed " << seed << ": row " << row << " " << from << ".." << to;
    last_row = row;
    // The end of a span is excluded, so to may equal the window's width.
    for (std::int32_t j = from; j < to; ++j) {
      std::uint8_t& cell = got[std::size_t(row) * c.width + j];
      EXPECT_EQ(cell, 0) << c.name << " seed " << seed << ": cell " << j << "," << row << " twice";
      cell = 1;
    }
  });
  std::int64_t painted = 0, differ = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    painted += want[i];
    // Differences are summed so that a bad seed gives one report instead of one for each cell.
    differ += want[i] != got[i];
  }
  EXPECT_EQ(differ, 0) << c.name << " seed " << seed;
  return painted;
}

}  // namespace

TEST(ParityFill, RowScanMatchesTheWholeWindowBuffer) {
  const scan_case cases[] = {
      {"small, vertices beyond every side", 16, 12, 0.0f, 0.0f, -6, 22, 12, 3, 1},
      {"fractional window origin", 40, 30, 3.7f, -2.2f, -20, 60, 20, 2, 1},
      {"snapped: horizontal edges and repeated points", 48, 40, 0.0f, 0.0f, -8, 56, 30, 3, 4},
      {"far vertices: steep edges crossing the window", 64, 64, -10.0f, 5.0f, -1000000, 1000000, 8, 2, 1},
      {"many edges open at once", 120, 90, 0.0f, 0.0f, -10, 130, 400, 2, 1},
      {"one row", 50, 1, 0.0f, 0.0f, -5, 55, 10, 2, 1},
      {"one column", 1, 50, 0.0f, 0.0f, -5, 55, 10, 2, 1},
  };
  for (const scan_case& c : cases) {
    std::int64_t painted = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) painted += compare_scans(c, seed);
    // A single seed may well paint nothing, for instance with rings of two points, so the check is
    // on the sum over all 200 seeds.
    EXPECT_GT(painted, 0) << c.name;  // the cases do paint
  }
}
