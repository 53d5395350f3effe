/*
 * Checks how a record header is sized, written and read back at the lengths where its form
 * changes. Each case runs a logical length through the size, physical length and encode calls,
 * then decodes the bytes and turns the physical length back into the logical one. The other tests
 * cover spans that no header form can produce and headers whose stated length is smaller than the
 * header itself.
 */
#include "store/pdb64/pdb64.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldar_test {
namespace {

struct FormCase {
  std::uint64_t logical;
  unsigned header;
  std::uint64_t physical;
  std::vector<unsigned char> bytes;  // the encoded header
};

class HeaderForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(HeaderForms, EachLengthTakesTheShortestFormAndReadsBack) {
  const FormCase& c = GetParam();
  EXPECT_EQ(pdb64_header_size(c.logical), c.header);
  EXPECT_EQ(pdb64_physical_length(c.logical), c.physical);
  unsigned char out[12];
  ASSERT_EQ(pdb64_encode_header(out, 0x0400, c.logical), c.header);
  EXPECT_EQ(std::vector<unsigned char>(out, out + c.header), c.bytes);
  std::uint16_t type = 0;
  std::uint64_t physical = 0;
  unsigned size = 0;
  ASSERT_TRUE(pdb64_decode_header(out, c.header, &type, &physical, &size));
  EXPECT_EQ(type, 0x0400);
  EXPECT_EQ(physical, c.physical);
  EXPECT_EQ(size, c.header);
  std::uint64_t logical = 0;
  ASSERT_TRUE(pdb64_logical_for_span(c.physical, &logical));
  EXPECT_EQ(logical, c.logical);
  // With one byte less than the header needs, decoding must fail rather than read past the bytes
  // it was given.
  EXPECT_FALSE(pdb64_decode_header(out, c.header - 1, &type, &physical, &size));
}

// The body is the logical length less 16, and the physical length is body plus header: 24 - 16 + 4
// = 12. A body of 65,530 would give 65,534 with a 4-byte header, but that is 0xfffe, the mark of
// the 8-byte form, so the header grows and the length becomes 65,538.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, HeaderForms,
    ::testing::Values(FormCase{24, 4, 12, {0x04, 0x00, 0x00, 0x0c}},
                      FormCase{65545, 4, 65533, {0x04, 0x00, 0xff, 0xfd}},  // body 65,529
                      FormCase{65546, 8, 65538, {0x04, 0x00, 0xff, 0xfe, 0x00, 0x01, 0x00, 0x02}},  // body 65,530
                      FormCase{0xffffffffull, 8, 0xfffffff7ull, {0x04, 0x00, 0xff, 0xfe, 0xff, 0xff, 0xff, 0xf7}},
                      FormCase{0x100000000ull, 12, 0xfffffffcull,
                               {0x04, 0x00, 0xff, 0xff, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xfc}}));

TEST(HeaderFormSpans, SpansWithoutAFormAreNamed) {
  std::uint64_t logical = 0;
  // These values fall in the jumps between forms: 65,533 is followed by 65,538, and 2^32 - 9 by
  // 2^32 - 4.
  for (std::uint64_t span : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{65534}, std::uint64_t{65535},
                             std::uint64_t{65536}, std::uint64_t{65537}, (std::uint64_t{1} << 32) - 8,
                             (std::uint64_t{1} << 32) - 5}) {
    EXPECT_FALSE(pdb64_logical_for_span(span, &logical)) << span;
  }
  for (std::uint64_t span : {std::uint64_t{4}, std::uint64_t{65533}, std::uint64_t{65538},
                             (std::uint64_t{1} << 32) - 9, (std::uint64_t{1} << 32) - 4}) {
    EXPECT_TRUE(pdb64_logical_for_span(span, &logical)) << span;
  }
}

TEST(HeaderFormSpans, LengthsBelowTheirOwnHeaderAreDamage) {
  std::uint16_t type = 0;
  std::uint64_t physical = 0;
  unsigned size = 0;
  const unsigned char short_three[4] = {0, 1, 0, 3};
  const unsigned char medium_seven[8] = {0, 1, 0xff, 0xfe, 0, 0, 0, 7};
  const unsigned char long_eleven[12] = {0, 1, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 11};
  EXPECT_FALSE(pdb64_decode_header(short_three, 4, &type, &physical, &size));
  EXPECT_FALSE(pdb64_decode_header(medium_seven, 8, &type, &physical, &size));
  EXPECT_FALSE(pdb64_decode_header(long_eleven, 12, &type, &physical, &size));
}

}  // namespace
}  // namespace keldar_test
