// Clipping and composing of overlays.
#include "viewer/resource/overlay/overlay.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// These tests cover clipping a compositing request to its planes and blending source cells into
// the destination. A cell packs three ten-bit channels, red lowest, with further bits used as
// marks. Planes owns the buffers and a request covering the whole destination; a test adjusts that
// request, then passes it to ov_setup to see the clipped numbers or to a compose function to see
// the cells. All three answer 0, or -1 when clipping leaves nothing.
constexpr std::uint32_t cell(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | (g << 10) | (b << 20); }

// A destination of w x h cells and a source of sw x sh cells, all masked.
struct Planes {
  Planes(int w, int h, int sw, int sh, std::uint32_t destination_cell, std::uint32_t source_cell)
      : mask(static_cast<std::size_t>(w * h), 1),
        destination(static_cast<std::size_t>(w * h), destination_cell),
        source(static_cast<std::size_t>(sw * sh), source_cell) {
    // The request holds raw pointers into the vectors, so they must not be resized afterwards, and
    // a copied Planes would still have its request aimed at the original's buffers.
    request = {mask.data(), destination.data(), w, h, 0, 0, w, h, source.data(), sw, sh, 0, 0};
  }
  std::vector<std::uint8_t> mask;
  std::vector<std::uint32_t> destination;
  std::vector<std::uint32_t> source;
  compositing_request request;
};

TEST(OverlayClip, Table) {
  struct Row {
    const char* what;
    std::int32_t x, y, width, height, source_x, source_y;
    int result;
    // The clipped values expected in the output. For rows with result -1 they are fillers and are
    // not compared.
    std::int32_t cx, cy, cwidth, cheight, csource_x, csource_y;
  };
  // Destination 20 x 10, source 30 x 8.
  const Row rows[] = {
      {"inside", 2, 1, 5, 4, 3, 2, 0, 2, 1, 5, 4, 3, 2},
      {"x = -5, width 10", -5, 0, 10, 4, 0, 0, 0, 0, 0, 5, 4, 5, 0},
      {"right of the destination", 20, 0, 5, 5, 0, 0, -1, 0, 0, 0, 0, 0, 0},
      {"below the destination", 0, 10, 5, 5, 0, 0, -1, 0, 0, 0, 0, 0, 0},
      {"left and gone", -10, 0, 10, 4, 0, 0, -1, 0, 0, 0, 0, 0, 0},
      {"reaching past the right edge", 15, 0, 10, 4, 0, 0, 0, 15, 0, 5, 4, 0, 0},
      {"source x negative", 4, 0, 10, 4, -3, 0, 0, 7, 0, 7, 4, 0, 0},
      {"source beyond its width", 0, 0, 5, 4, 30, 0, -1, 0, 0, 0, 0, 0, 0},
      {"source reaching past its bottom", 0, 0, 5, 8, 0, 5, 0, 0, 0, 5, 3, 0, 5},
      {"source y negative past the destination", 0, 2, 5, 20, 0, -12, -1, 0, 0, 0, 0, 0, 0},
  };
  // Cutting one side moves the other along: source x -3 at x 4 with width 10 becomes source x 0 at
  // x 7 with width 7. In the last row source y -12 moves y from 2 to 14, past the height of 10, so
  // nothing is left.
  for (const Row& row : rows) {
    Planes planes(20, 10, 30, 8, 0, 0);
    compositing_request in = planes.request;
    in.x = row.x;
    in.y = row.y;
    in.width = row.width;
    in.height = row.height;
    in.source_x = row.source_x;
    in.source_y = row.source_y;
    compositing_request out{};
    EXPECT_EQ(ov_setup(&out, &in), row.result) << row.what;
    if (row.result != 0) continue;
    EXPECT_EQ(out.x, row.cx) << row.what;
    EXPECT_EQ(out.y, row.cy) << row.what;
    EXPECT_EQ(out.width, row.cwidth) << row.what;
    EXPECT_EQ(out.height, row.cheight) << row.what;
    EXPECT_EQ(out.source_x, row.csource_x) << row.what;
    EXPECT_EQ(out.source_y, row.csource_y) << row.what;
  }
}

TEST(OverlayCompose, NegativeXComposesFromTheDestinationsLeftEdge) {
  // x = -5 and width 10: 5 cells from destination x 0, from source x 5.
  Planes planes(8, 1, 12, 1, kCellNoColour, 0);
  // The red channel carries the source column, so a composed cell tells where it came from:
  // destination 0 must hold 5 and destination 4 must hold 9.
  for (int i = 0; i < 12; ++i) planes.source[static_cast<std::size_t>(i)] = cell(static_cast<std::uint32_t>(i), 0, 0);
  planes.request.x = -5;
  planes.request.width = 10;
  EXPECT_EQ(ov_default(&default_overlay, &planes.request), 0);
  for (int i = 0; i < 8; ++i) {
    // Cells 5 to 7 lie past the clipped width and must keep their starting value.
    std::uint32_t expected = i < 5 ? cell(static_cast<std::uint32_t>(i + 5), 0, 0) : kCellNoColour;
    EXPECT_EQ(planes.destination[static_cast<std::size_t>(i)], expected) << i;
  }
}

// Blending works per channel with weights out of 4096 and drops the fraction. At a quarter, 800
// over 400 gives (800 * 1024 + 400 * 3072) >> 12 = 500; at a half, 3 over 0 gives 1.
TEST(OverlayCompose, TransparentCells) {
  struct Row {
    const char* what;
    float opacity;
    std::uint32_t destination;
    std::uint32_t source;
    std::uint8_t mask;
    std::uint32_t expected;
  };
  const Row rows[] = {
      {"half: 1000 over 0", 0.5f, cell(0, 0, 0), cell(1000, 200, 3), 1, cell(500, 100, 1)},
      {"half: the mark bit goes", 0.5f, cell(0, 0, 0) | kCellMark, cell(1000, 0, 0), 1, cell(500, 0, 0)},
      {"destination without colour takes the source", 0.5f, kCellNoColour, cell(7, 8, 9) | kCellMark, 1,
       cell(7, 8, 9)},
      {"source without colour leaves the destination", 0.5f, cell(1, 2, 3), kCellNoColour | cell(9, 9, 9), 1,
       cell(1, 2, 3)},
      {"masked out", 0.5f, cell(1, 2, 3), cell(1000, 1000, 1000), 0, cell(1, 2, 3)},
      {"opacity 0", 0.0f, cell(1, 2, 3), cell(1000, 1000, 1000), 1, cell(1, 2, 3)},
      {"opacity 1 copies", 1.0f, cell(1, 2, 3), cell(1000, 20, 30) | kCellMark, 1, cell(1000, 20, 30)},
      {"quarter", 0.25f, cell(0, 1023, 400), cell(1023, 0, 800), 1,
       cell((1023 * 1024) >> 12, (1023 * 3072) >> 12, (800 * 1024 + 400 * 3072) >> 12)},
  };
  for (const Row& row : rows) {
    Planes planes(1, 1, 1, 1, row.destination, row.source);
    planes.mask[0] = row.mask;
    // Works on a copy, since default_overlay is shared and a later test expects its opacity to be
    // 0.5.
    overlay_entry overlay = default_overlay;
    overlay.opacity = row.opacity;
    // A cell that is masked out or fully transparent still counts as success; -1 is for a request
    // with no area left.
    EXPECT_EQ(ovf_transparent(&overlay, &planes.request), 0) << row.what;
    EXPECT_EQ(planes.destination[0], row.expected) << row.what;
  }
}

TEST(OverlayCompose, NothingLeftAnswersMinusOneAndTouchesNothing) {
  Planes planes(4, 4, 4, 4, cell(1, 1, 1), cell(2, 2, 2));
  // Columns run from 0 to 3, so x = 4 is the first position with nothing to cover.
  planes.request.x = 4;
  EXPECT_EQ(ovf_transparent(&default_overlay, &planes.request), -1);
  EXPECT_EQ(ov_default(&default_overlay, &planes.request), -1);
  for (std::uint32_t c : planes.destination) EXPECT_EQ(c, cell(1, 1, 1));
}

TEST(OverlayLookup, EveryCoordinateGetsTheDefault) {
  url_t url{};
  EXPECT_EQ(search_overlay(&url), nullptr);
  // Compares addresses: where the search finds nothing, the caller gets the shared default itself
  // and not a copy.
  EXPECT_EQ(overlay_for(&url), &default_overlay);
  EXPECT_EQ(default_overlay.kind, 1);
  EXPECT_EQ(default_overlay.compose, &ovf_transparent);
  // 0.5 has an exact float value, so plain equality is enough.
  EXPECT_EQ(default_overlay.opacity, 0.5f);
}

}  // namespace
