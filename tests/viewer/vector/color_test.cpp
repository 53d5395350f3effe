/*
 * Checks how colours are packed, parsed and mixed into cells of three ten-bit channels, red
 * lowest, then green, then blue. Fractions and hex text are two ways into that layout, and
 * put_color blends the result over a cell by weight and complement, which add up to 1 here.
 */
#include "viewer/vector/object_color.h"
#include "viewer/vector/trailer_polygons.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(PutColor, NoColourAndFullWeightTakeTheColourItself) {
  const object_color half{0x12345678u & 0x3fffffffu, 0.5f, 0.5f};
  const object_color full{0x00abcdefu, 1.0f, 0.0f};
  for (float weight : {0.0f, 0.25f, 0.5f, 1.0f}) {
    object_color c{0x3ff003ffu & 0x3fffffffu, weight, 1.0f - weight};
    EXPECT_EQ(put_color(kNoColor, c), c.cell) << weight;
  }
  EXPECT_EQ(put_color(0x0u, full), full.cell);
  EXPECT_EQ(put_color(0x3fffffffu, full), full.cell);
  // A cell of 0 is real black and has to be mixed with, unlike kNoColor.
  EXPECT_NE(put_color(0x0u, half), half.cell);
}

TEST(PutColor, MixesEachChannelInPlace) {
  // In the green case 0.25 x 1023 is 255.75, and the mask cuts it to 255; unmasked, the fraction
  // would land in red's bits as 768.
  struct Case {
    std::uint32_t cell, colour;
    float weight;
    std::uint32_t want;
  } cases[] = {
      // Red 1000 under blue 1000 at half weight: 500 of each.
      {1000u, 1000u << 20, 0.5f, 500u | 500u << 20},
      // Quarter weight of green 1023 over green 0 and red 400.
      {400u, 1023u << 10, 0.25f, 300u | (static_cast<std::uint32_t>(0.25f * float(1023u << 10)) & 0xffc00u)},
      // Weight 0 keeps the cell (bit 30 of a cell is dropped).
      {0x3ff | 7u << 10, 0x3ff00000u, 0.0f, 0x3ff | 7u << 10},
  };
  for (const Case& c : cases) {
    object_color colour{c.colour, c.weight, 1.0f - c.weight};
    EXPECT_EQ(put_color(c.cell, colour), c.want) << std::hex << c.cell << " " << c.colour;
  }
}

TEST(ColourChannels, FractionsClampToTenBits) {
  struct Case {
    double value;
    std::uint32_t want;
  } cases[] = {{1.0, 1023}, {0.999, 1022}, {0.5, 512}, {0.0, 0}, {-0.5, 0}, {7.0, 1023}, {NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(channel_of_fraction(c.value), c.want) << c.value;
  // The negative green has to become 0 before packing, or its sign bits would spill into blue.
  EXPECT_EQ(cell_of_fractions(1.0, -1.0, 0.5), 1023u | 0u << 10 | 512u << 20);
  const object_color q = get_qz_color(1.0f, 0.0f, 0.25f, 0.75f);
  EXPECT_EQ(q.cell, 1023u | 256u << 20);
  EXPECT_FLOAT_EQ(q.weight, 0.75f);
  EXPECT_FLOAT_EQ(q.complement, 0.25f);
}

TEST(HexCells, ChannelsGoInCellOrder) {
  std::uint32_t cell = 0;
  ASSERT_TRUE(parse_hex_cell("#ff0000", &cell));
  // Red is the low channel, as in the colour cells of decoded pictures.
  EXPECT_EQ(cell, 1020u);
  ASSERT_TRUE(parse_hex_cell("0000ff", &cell));
  EXPECT_EQ(cell, 1020u << 20);
  ASSERT_TRUE(parse_hex_cell("#01Aa10", &cell));
  // A hex byte is scaled by 4, so ff gives 1020 and not the 1023 of a fraction of 1.0.
  EXPECT_EQ(cell, 4u | (0xaau * 4) << 10 | (0x10u * 4) << 20);
  for (const char* bad : {"#ff00", "#ff00000", "#gg0000", "", "#"}) EXPECT_FALSE(parse_hex_cell(bad, &cell)) << bad;
  EXPECT_FALSE(parse_hex_cell(nullptr, &cell));
}
