/*
 * Checks the layout of 32-bit character codes: the block mask for each range of codes, membership
 * in ranges, string comparison, and the mapping of half-width bytes to full-width characters.
 * Codes from 0x80000000 up are negative as l_char, which decides how strings sort.
 */
#include "runtime/charcode/code_space.h"
#include "runtime/charcode/hankaku.h"
#include "runtime/lstring.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Constants above 0x7FFFFFFF are unsigned and would be a narrowing error inside the braces of an
// l_char array, so they are cast here.
constexpr l_char code(std::uint32_t c) { return static_cast<l_char>(c); }

TEST(CodeSpace, BlockMaskByRange) {
  const struct {
    std::uint32_t code, mask;
  } cases[] = {
      {0x00000041, 0x80000000}, {0x7FFFFFFF, 0x80000000}, {0x80000000, 0xFF000000},
      {0xBFFFFFFF, 0xFF000000}, {0xC0012422, 0xFFFF0000}, {0xDFFFFFFF, 0xFFFF0000},
      {0xE0004A41, 0xFFFFFF00}, {0xEFFFFFFF, 0xFFFFFF00}, {0xF0000000, 0xFFFFFF80},
      {0xFFFFFFFF, 0xFFFFFF80},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(get_lc_mask(code(c.code))), c.mask) << std::hex << c.code;
  }
}

TEST(CodeSpace, RangeMembershipUsesTheCodesOwnBlockMask) {
  // Under the mask 0xFFFFFF80, 0x41 becomes 0, the base of the range, while 0x80 keeps its top bit
  // and falls outside.
  const code_range ascii{0, code(0xFFFFFF80)};
  const code_range jis{LC_JIS0208, LC_BLOCK16_MASK};
  const code_range unicode{0, code(0x80000000)};
  EXPECT_TRUE(in_code_range(0x41, ascii));
  EXPECT_FALSE(in_code_range(0x80, ascii));
  EXPECT_FALSE(in_code_range(code(0xC0012422), ascii));
  EXPECT_TRUE(in_code_range(code(0xC0012422), jis));
  EXPECT_FALSE(in_code_range(code(0xC0022422), jis));
  EXPECT_FALSE(in_code_range(0x41, jis));
  EXPECT_TRUE(in_code_range(0x1F600, unicode));
  EXPECT_FALSE(in_code_range(code(0xC0012422), unicode));
  // The LC_NONE entry ends the list: 0x7F matches the second range, and 0xE9 matches neither, so
  // the search runs to the end. A null list has no members.
  const code_range list[] = {jis, ascii, {LC_NONE, 0}};
  EXPECT_TRUE(in_code_ranges(0x7F, list));
  EXPECT_FALSE(in_code_ranges(0xE9, list));
  EXPECT_FALSE(in_code_ranges(0x41, nullptr));
}

TEST(LString, CompareAsSignedCodes) {
  const l_char kanji[] = {code(0xC0012422), 0};
  const l_char a[] = {'A', 0};
  const l_char ab[] = {'a', 'b', 0};
  const l_char abc[] = {'a', 'b', 'c', 0};
  const l_char empty[] = {0};
  // 0xC0012422 is negative as a signed code and so comes before 'A'.
  EXPECT_EQ(l_strcmp(kanji, a), -1);
  EXPECT_EQ(l_strcmp(a, kanji), 1);
  EXPECT_EQ(l_strcmp(ab, abc), -1);
  EXPECT_EQ(l_strcmp(abc, ab), 1);
  EXPECT_EQ(l_strcmp(empty, empty), 0);
  EXPECT_EQ(l_strcmp(abc, abc), 0);
  EXPECT_EQ(l_strlen(abc), 3);
  // Filled with nines, so the comparison below succeeds only if l_strcpy also writes the closing
  // zero.
  l_char copy[4] = {9, 9, 9, 9};
  EXPECT_EQ(l_strcpy(copy, abc), copy);
  EXPECT_EQ(l_strcmp(copy, abc), 0);
}

// Bytes 0xA0 to 0xDF have a full-width form; the others tried, including both neighbours of that
// range, give 63, a question mark.
TEST(Hankaku, FullWidthForms) {
  const struct {
    int byte;
    std::uint32_t code;
  } cases[] = {
      {0xA0, 0xC0012121}, {0xA1, 0xC0012123}, {0xA6, 0xC0012572}, {0xB0, 0xC001213C},
      {0xB1, 0xC0012522}, {0xCA, 0xC001254F}, {0xDD, 0xC0012573}, {0xDE, 0xC001212B},
      {0xDF, 0xC001212C}, {0x9F, 63}, {0xE0, 63}, {0x41, 63},
  };
  for (const auto& c : cases) EXPECT_EQ(hankaku2zenkaku(c.byte), code(c.code)) << std::hex << c.byte;
  // The katakana all land on distinct JIS X 0208 characters.
  for (int b = 0xA1; b <= 0xDF; ++b) {
    EXPECT_TRUE(is_jis0208_char(hankaku2zenkaku(b)));
    for (int other = 0xA1; other < b; ++other) EXPECT_NE(hankaku2zenkaku(b), hankaku2zenkaku(other));
  }
}

}  // namespace
