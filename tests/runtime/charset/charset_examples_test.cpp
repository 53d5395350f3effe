// Conversions, ring queries and composite codes on known characters.
#include "runtime/charset/charset.h"
#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Codes such as 0xC0012422 exceed the signed 32-bit range, and the braced l_char lists below would
// reject them as narrowing without this cast.
constexpr l_char C(std::uint32_t c) { return static_cast<l_char>(c); }

// The fields are unsigned so that a failure prints the codes as they are written here. A want of
// 0xDFFFFFFF means that the target set has no such character.
struct convert_case {
  std::uint32_t code, target, want;
};

class CodeConvert : public testing::TestWithParam<convert_case> {};

// The target names a block and its low bits do not matter, as the 0xC0015555 row shows. A block
// spans 16 low bits under 0xC001 but only 8 under 0xE0004A, so 0x41 becomes 0xE0004A41 there.
TEST_P(CodeConvert, GivesTheCodeInTheTargetSet) {
  const convert_case& c = GetParam();
  EXPECT_EQ(static_cast<std::uint32_t>(code_convert(C(c.code), C(c.target))), c.want)
      << std::hex << c.code << " -> " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodeConvert,
    testing::Values(
        convert_case{0xC0012422, 0xC0220000, 0xC02282A0},  // hiragana a into Mac Japanese
        convert_case{0xC0012422, 0x00000000, 0x3042},      // into plain Unicode
        convert_case{0xC0012422, 0xC0210000, 0xDFFFFFFF},  // Big5 has no hiragana
        convert_case{0x41, 0xE0004A00, 0xE0004A41},
        convert_case{0xC0012140, 0xE0002100, 0xE000215C},  // reverse solidus into Latin-1
        convert_case{0xC0012422, 0xC0015555, 0xC0012422},  // its own block: unchanged
        convert_case{0xE0009912, 0xE0009900, 0xE0009912},  // own block without a table
        convert_case{0x3042, 0xC0010000, 0xC0012422},      // a scalar value into JIS
        convert_case{0x3042, 0xC0080000, 0xC0083042},      // into a tagged Unicode block
        convert_case{0xC0063042, 0xC0220000, 0xC02282A0},  // from a tagged Unicode block
        convert_case{0x1F600, 0xC0010000, 0xDFFFFFFF},     // beyond the BMP: no entry
        convert_case{0xC0013033, 0xC0043033, 0xC004724D},  // 1978 had the pair exchanged
        convert_case{0xC0017425, 0xC0030000, 0xDFFFFFFF},  // added in 1990
        convert_case{0xC0012821, 0xC0040000, 0xDFFFFFFF},  // box drawing came in 1983
        convert_case{0xC0052237, 0x0, 0x7E},               // JIS X 0212 tilde
        convert_case{0xE000015C, 0x0, 0xA5},               // JIS X 0201 yen sign
        convert_case{0xE00001B1, 0xC0120000, 0xC012FF71}));

TEST(CharsetRings, JisCharacterAndUnicodeAreOneCharacter) {
  EXPECT_EQ(cmp_l_code(C(0xC0012422), C(0xC0123042)), 0);
  EXPECT_EQ(cmp_l_code(C(0xC0012422), C(0x41)), -1);
  // Both argument orders give -1, so the result only tells same from different. It is no ordering
  // and cannot serve as a sort comparison.
  EXPECT_EQ(cmp_l_code(C(0x41), C(0xC0012422)), -1);
}

TEST(CharsetRings, AllCodesOfAKanji) {
  int n = 0;
  l_char* all = get_all_l_char(&n, C(0xC0013021));
  ASSERT_NE(all, nullptr);
  std::vector<std::uint32_t> got(all, all + n);
  d_f_ree(all);
  // The code asked for comes first, followed by its equivalents in the other sets, and n counts
  // them all.
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0xC0013021, 0xC0033021, 0xC0043021, 0xC0124E9C,
                                             0xC022889F}));
  // A plain code without equivalents gives null and sets n back to 0, so the 5 from the call above
  // does not linger.
  EXPECT_EQ(get_all_l_char(&n, C(0x41)), nullptr);
  EXPECT_EQ(n, 0);
}

// Takes ownership of the array and frees it. It reads up to the zero terminator, so it also checks
// that the functions under test end their results with one.
std::vector<std::uint32_t> to_vector(l_char* codes) {
  std::vector<std::uint32_t> v;
  for (l_char* p = codes; *p != 0; ++p) v.push_back(static_cast<std::uint32_t>(*p));
  d_f_ree(codes);
  return v;
}

TEST(CharsetComposite, CombinesAndExpandsAVariantSequence) {
  const l_char pair[] = {C(0xC01200FC), C(0xC012F87F), 0};
  EXPECT_EQ(to_vector(combine(pair, 2)), (std::vector<std::uint32_t>{0xC0150000}));
  const l_char node[] = {C(0xC0150000), 0};
  EXPECT_EQ(to_vector(uncombine(node, 1)), (std::vector<std::uint32_t>{0xC01200FC, 0xC012F87F}));
  // Only the first 0xC01200FC has its partner after it. The second is followed by 'y' and stays
  // single, so five codes become four.
  const l_char longer[] = {'x', C(0xC01200FC), C(0xC012F87F), C(0xC01200FC), 'y', 0};
  EXPECT_EQ(to_vector(combine(longer, 5)),
            (std::vector<std::uint32_t>{'x', 0xC0150000, 0xC01200FC, 'y'}));
  // Only the count given is looked at.
  EXPECT_EQ(to_vector(combine(pair, 1)), (std::vector<std::uint32_t>{0xC01200FC}));
}

TEST(CharsetComposite, TablesHoldTheCompositeCodes) {
  int in_c015 = 0, deva = 0, guja = 0, guru = 0;
  for (int i = 0; i < node_count; ++i) {
    const std::uint32_t c = static_cast<std::uint32_t>(node_to_leaf[i].code);
    in_c015 += (c >> 16) == 0xC015;
    deva += (c >> 8) == 0xE00039;
    guja += (c >> 8) == 0xE00041;
    guru += (c >> 8) == 0xE00043;
    // Codes must rise strictly, compared as unsigned, which also rules out duplicates.
    if (i > 0) {
      EXPECT_LT(static_cast<std::uint32_t>(node_to_leaf[i - 1].code), c);
    }
    // The lookup has to return the table's own entry, hence the comparison of addresses.
    EXPECT_EQ(cb_mutch_node(node_to_leaf[i].code), &node_to_leaf[i]);
  }
  EXPECT_EQ(deva, 10);
  EXPECT_EQ(guja, 5);
  EXPECT_EQ(guru, 2);
  // 17 is 10 + 5 + 2, the three Mac counts above. The equation therefore also proves that no
  // composite code lies outside these four blocks. Adding a composite to one of the Mac sets means
  // changing its count and this sum.
  EXPECT_EQ(in_c015, node_count - 17);
  EXPECT_EQ(cn_mutch(C(0xC0150003))->base, C(0xC0120000));
  EXPECT_EQ(cn_mutch(C(0xC0120003)), nullptr);
}

TEST(CharsetComposite, DevanagariBytePairIsOneCharacter) {
  // OM is written as the byte pair A1 E9 in Mac Devanagari, whose
  // composite code the set's second range holds.
  const l_char om[] = {0x0950, 0};
  // Each range is a block and the mask that selects it, and LC_NONE ends the list. 0xFFFFFF00
  // leaves 256 codes to a block.
  const code_range deva[] = {{C(0xE0003800), C(0xFFFFFF00)}, {C(0xE0003900), C(0xFFFFFF00)}, {LC_NONE, -1}};
  EXPECT_EQ(to_vector(code_convert_with_combine(om, 1, deva, 0)),
            (std::vector<std::uint32_t>{0xE00038A1, 0xE00038E9}));
  const l_char pair[] = {C(0xE00038A1), C(0xE00038E9), 0};
  const code_range unicode[] = {{0, C(0xFFFF0000)}, {LC_NONE, -1}};
  // The way back turns two codes into one, which converting each code by itself could not do.
  EXPECT_EQ(to_vector(code_convert_with_combine(pair, 2, unicode, 0)),
            (std::vector<std::uint32_t>{0x0950}));
}

TEST(CharsetConvertWithCombine, FlagsKeepOrReplaceUnconvertible) {
  const l_char text[] = {C(0xC0012422), 'A', 0};
  const code_range big5[] = {{C(0xC0210000), C(0xFFFF0000)}, {LC_NONE, -1}};
  // A failed code still takes its place in the result, as 0xDFFFFFFF or, with CC_KEEP, as the
  // original code. The 'A' after it converts in both cases.
  EXPECT_EQ(to_vector(code_convert_with_combine(text, 2, big5, 0)),
            (std::vector<std::uint32_t>{0xDFFFFFFF, 0xC0210041}));
  EXPECT_EQ(to_vector(code_convert_with_combine(text, 2, big5, CC_KEEP)),
            (std::vector<std::uint32_t>{0xC0012422, 0xC0210041}));
}

TEST(CharsetConvertSet, TriesRangesInOrder) {
  const code_range ranges[] = {{C(0xC0210000), C(0xFFFF0000)},
                               {C(0xC0220000), C(0xFFFF0000)},
                               {LC_NONE, -1}};
  // Big5 comes first but has no hiragana, so the second range answers. A null list leaves the code
  // unchanged, and a list in which no range fits gives LC_NONE.
  EXPECT_EQ(static_cast<std::uint32_t>(code_convert_set(C(0xC0012422), ranges, nullptr)), 0xC02282A0u);
  EXPECT_EQ(code_convert_set(C(0xC0012422), nullptr, nullptr), C(0xC0012422));
  const code_range latin1[] = {{C(0xE0002100), C(0xFFFFFF00)}, {LC_NONE, -1}};
  EXPECT_EQ(code_convert_set(C(0xC0012422), latin1, nullptr), LC_NONE);
}

TEST(CharsetLcf, ExpandsRecordsRepeatingFontAndValue) {
  const l_char codes[] = {'a', C(0xC0150000), 0};
  // A made-up address that is only compared. The test holds as long as str2lcf and uncombine_lcf
  // copy the font pointer without reading through it.
  auto* font = reinterpret_cast<wfont*>(0x1000);
  lcf* items = str2lcf(codes, 2, font, 120);
  // Two records grow to three because the composite expands into its pair, and a record with code
  // 0 ends the new array. The input stays separate, so both arrays are freed.
  lcf* out = uncombine_lcf(items, 2);
  ASSERT_EQ(out[0].code, 'a');
  EXPECT_EQ(out[1].code, C(0xC01200FC));
  EXPECT_EQ(out[2].code, C(0xC012F87F));
  EXPECT_EQ(out[2].font, font);
  EXPECT_EQ(out[2].value, 120);
  EXPECT_EQ(out[3].code, 0);
  d_f_ree(items);
  d_f_ree(out);
}

}  // namespace
