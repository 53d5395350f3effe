/*
 * Checks marks, pictures pinned to an anchor point, from placement through to labelling. An
 * alignment pair decides where the picture lies around the anchor, and both the selection frame
 * and the label position follow from that placement. The cell test blanks one parsed colour, and
 * the last test covers the two helpers that smooth a resolution and decide whether a child is
 * drawn. The tests stand alone except for the label hook, which is shared state and has to be set
 * before a label is placed and reset afterwards.
 */
#include "viewer/vector/coordinate_reso.h"
#include "viewer/vector/mark.h"

#include <gtest/gtest.h>

TEST(MarkPlacement, AlignmentMovesThePicture) {
  struct Case {
    const char *h, *v;
    std::int32_t x0, y0;
  } cases[] = {
      {"left", "top", 100, 50},     {"center", "center", 80, 45}, {"right", "bottom", 60, 39},
      {"right", "top", 60, 50},     {"center", "bottom", 80, 39},
  };
  for (const Case& c : cases) {
    // The odd height of 11 pins the halving: centred on row 50 the picture starts at 50 - 5 = 45,
    // so half of 11 counts as 5.
    mark_placement p = place_mark(mark_align(mark_halign_of(c.h), mark_valign_of(c.v)), 100.0f, 50.0f, 40, 11);
    EXPECT_EQ(p.x0, c.x0) << c.h;
    EXPECT_EQ(p.y0, c.y0) << c.v;
    EXPECT_FLOAT_EQ(p.label_x, c.x0 + 40 + 3);
    EXPECT_FLOAT_EQ(p.label_y, c.y0 + 11);
  }
  // The case: right alignment, 40 wide at 100: column 60, label at 103.
  mark_placement r = place_mark(mark_align(2, 0), 100.0f, 0.0f, 40, 10);
  EXPECT_EQ(r.x0, 60);
  EXPECT_FLOAT_EQ(r.label_x, 103.0f);
  EXPECT_EQ(mark_halign_of("middle"), -1);
  EXPECT_EQ(mark_valign_of(nullptr), -1);
}

TEST(MarkCells, OnlyTheTransparentColourIsCleared) {
  std::uint32_t transparent = 0;
  ASSERT_TRUE(parse_hex_cell("#ff0000", &transparent));
  // Channels are ten bits wide with red lowest, and #ff0000 parses to 255 * 4 = 1020. A red of
  // 1023, the same 1020 in the top channel and a cell with one extra green step must therefore all
  // survive; only an exact match is cleared.
  const std::uint32_t cells[] = {1020u, 1023u, 1020u << 20, 1020u | 1u << 10, 0u};
  std::vector<std::uint32_t> out = mark_cells(cells, 5, transparent);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{kNoColor, 1023u, 1020u << 20, 1020u | 1u << 10, 0u}));
  EXPECT_EQ(mark_cells(cells, 5, kNoColor), std::vector<std::uint32_t>(cells, cells + 5));
}

TEST(MarkSelection, FrameOfElevenMoreCellsWithAHighlightedBorder) {
  const object_color hl{1023u, 1.0f, 0.0f};
  mark_frame f = select_mark_frame(mark_align(2, 1), 100.0f, 50.0f, 20, 10, hl);
  // The picture itself would start at column 80 and row 45; the frame begins five cells further
  // out and is 20 + 11 = 31 wide.
  EXPECT_EQ(f.x, 100 - 20 - 5);
  EXPECT_EQ(f.y, 50 - 5 - 5);
  EXPECT_EQ(f.width, 31);
  EXPECT_EQ(f.height, 21);
  int border = 0;
  for (std::int32_t k = 0; k < f.height; ++k) {
    for (std::int32_t j = 0; j < f.width; ++j) {
      bool edge = k == 0 || j == 0 || k == f.height - 1 || j == f.width - 1;
      EXPECT_EQ(f.cells[std::size_t(k) * f.width + j], edge ? 1023u : kNoColor);
      border += edge;
    }
  }
  // The corners belong to the two full rows, so each side column adds only 21 - 2 = 19 cells.
  EXPECT_EQ(border, 2 * 31 + 2 * 19);
}

namespace {
int g_labels = 0;
void count_label(void*, vector_object*, float x, float y) {
  ++g_labels;
  EXPECT_FLOAT_EQ(x, 103.0f);
  EXPECT_FLOAT_EQ(y, 10.0f);
}
}  // namespace

TEST(MarkLabel, GoesThroughTheReplaceableHook) {
  vector_object o{};
  set_mark_label_hook(count_label, nullptr);
  place_mark_label(&o, 103.0f, 10.0f);
  // Without this reset the second label below could still reach count_label, whose expected
  // position of 103, 10 does not hold for 0, 0.
  set_mark_label_hook(nullptr, nullptr);
  EXPECT_EQ(g_labels, 1);
  EXPECT_NE(o.flags & kLabelWanted, 0u);
  vector_object ready{};
  ready.flags = 1;  // information present: no wish recorded
  place_mark_label(&ready, 0, 0);
  EXPECT_EQ(ready.flags & kLabelWanted, 0u);
}

TEST(CoordinateResolution, SmoothingAndWindow) {
  EXPECT_DOUBLE_EQ(limit_reso_control(1, 3), 6);
  EXPECT_NEAR(limit_reso_control(6, 3), 5.97, 1e-12);
  EXPECT_DOUBLE_EQ(limit_reso_control(3, 3), 3);
  // Upper bound 10: not drawn while the largest weight is 9, drawn at 9.1.
  EXPECT_FALSE(child_in_resolution_window(10, 0, 9, 1));
  EXPECT_TRUE(child_in_resolution_window(10, 0, 9.1, 1));
  EXPECT_TRUE(child_in_resolution_window(0, 0, 1e-9, 1e-9));
  // The lower bound has some slack too: with a bound of 5, a weight of 5.5 still passes and 5.6
  // does not.
  EXPECT_FALSE(child_in_resolution_window(0, 5, 100, 5.6));
  EXPECT_TRUE(child_in_resolution_window(0, 5, 100, 5.5));
}
