// The compressed integer and dim-code codings at every range boundary.
#include "matrix/file/mx_code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

struct code_case {
  std::int64_t value;
  bytes coded;
};

// Each power is the first positive value too large for one coded length, and its negative is the
// last that still fits. The lengths of 2, 4, 6 and 8 bytes carry 15, 30, 45 and 60 bits in two's
// complement.
const std::int64_t k14 = std::int64_t{1} << 14, k29 = std::int64_t{1} << 29, k44 = std::int64_t{1} << 44,
                   k59 = std::int64_t{1} << 59;

// The leading bits 0, 10, 110 and 1110 pick the length; a first byte of 0xF0 puts the whole value
// in the next eight. So -k14 - 1 is 0x3FFFBFFF in 30 bits, and with 10 in front BF FF BF FF.
const code_case kCases[] = {
    {0, {0x00, 0x00}},
    {0x3FFF, {0x3F, 0xFF}},
    {k14, {0x80, 0x00, 0x40, 0x00}},
    {-1, {0x7F, 0xFF}},
    {-k14, {0x40, 0x00}},
    {-k14 - 1, {0xBF, 0xFF, 0xBF, 0xFF}},
    {k29 - 1, {0x9F, 0xFF, 0xFF, 0xFF}},
    {k29, {0xC0, 0x00, 0x20, 0x00, 0x00, 0x00}},
    {-k29, {0xA0, 0x00, 0x00, 0x00}},
    {-k29 - 1, {0xDF, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF}},
    {k44 - 1, {0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {k44, {0xE0, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {-k44, {0xD0, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {-k44 - 1, {0xEF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {k59 - 1, {0xE7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {k59, {0xF0, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {-k59, {0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {-k59 - 1, {0xF0, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {INT64_MIN, {0xF0, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

TEST(CompressedCode, EveryRangeBoundaryCodesAndReadsBack) {
  for (const code_case& c : kCases) {
    unsigned char out[kCompressedCodeMax] = {};
    const int n = get_compressed_code64(out, c.value);
    EXPECT_EQ(bytes(out, out + n), c.coded) << c.value;
    // Matches no value in the table, so a decoder that leaves it unset fails below.
    std::int64_t back = 12345;
    EXPECT_EQ(get_uncompressed_code64(&back, c.coded.data(), c.coded.size()), static_cast<int>(c.coded.size()))
        << c.value;
    EXPECT_EQ(back, c.value);
  }
}

TEST(CompressedCode, CutShortOrMarkerBytesAreNoNumber) {
  for (const code_case& c : kCases) {
    std::int64_t v;
    EXPECT_EQ(get_uncompressed_code64(&v, c.coded.data(), c.coded.size() - 1), -1) << c.value;
  }
  for (unsigned first = 0xF1; first <= 0xFF; ++first) {
    // As long as the longest code, so the refusal must come from the first byte and not from a
    // short buffer.
    const bytes b(9, static_cast<unsigned char>(first));
    std::int64_t v;
    EXPECT_EQ(get_uncompressed_code64(&v, b.data(), b.size()), -1) << first;
  }
}

TEST(DimCode, LevelTwoFiveThreeHundred) {
  const dim_code code[3] = {2, 5, 300};
  bytes out;
  get_compressed_dim_code(&out, code, 2);
  // Three numbers of two bytes each, level first (300 is 0x012C), then the end byte 0xF1.
  EXPECT_EQ(out, (bytes{0x00, 0x02, 0x00, 0x05, 0x01, 0x2C, 0xF1}));
  EXPECT_EQ(get_dim_code_dimension(out.data(), out.size()), 2);
  dim_code back[3] = {};
  // The count of bytes read includes the end byte: 3 * 2 + 1.
  EXPECT_EQ(get_uncompressed_dim_code(back, 2, out.data(), out.size()), 7);
  EXPECT_EQ(back[0], 2);
  EXPECT_EQ(back[1], 5);
  EXPECT_EQ(back[2], 300);
}

TEST(DimCode, DamageIsRefused) {
  const bytes good{0x00, 0x02, 0x00, 0x05, 0x01, 0x2C, 0xF1};
  dim_code back[4];
  // Without its end byte, with another count of numbers, or cut.
  EXPECT_EQ(get_uncompressed_dim_code(back, 2, good.data(), 6), -1);
  // A fourth number is due where 0xF1 stands.
  EXPECT_EQ(get_uncompressed_dim_code(back, 3, good.data(), good.size()), -1);
  // Here the end byte is due after 5, but 0x01 follows.
  EXPECT_EQ(get_uncompressed_dim_code(back, 1, good.data(), good.size()), -1);
  EXPECT_EQ(get_dim_code_dimension(good.data(), 6), -1);
  const bytes only_end{0xF1};
  // Without even a level there is no dimension to report.
  EXPECT_EQ(get_dim_code_dimension(only_end.data(), 1), -1);
  const bytes pad{0x00, 0x01, 0xF2, 0xF1};
  // 0xF2 is neither a number nor the end, and the 0xF1 after it does not help.
  EXPECT_EQ(get_dim_code_dimension(pad.data(), pad.size()), -1);
}

}  // namespace
