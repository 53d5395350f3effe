// The whole-string conversions (a run at a time, table steps remembered
// within a run) against the record's one-code-at-a-time steps, on a mixed
// text long enough to cross run boundaries and holding more distinct
// characters than any memo of table answers can keep.
#include "runtime/charcode/code_manager.h"
#include "runtime/charcode/code_space.h"
#include "tests/runtime/charcode/codec_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using charcode_test::codes;
using charcode_test::decode_all;
using charcode_test::decode_each;
using charcode_test::encode_all;

// One code at a time through cm->encode, a code the encoding cannot carry
// written as its escape through the same state: the conversion's meaning
// spelled out without any run.
std::string encode_each(const code_manager* cm, const codes& text) {
  std::string out;
  void* state = cm->open(nullptr);
  unsigned char bytes[64];
  auto put = [&](l_char c) {
    const int w = cm->encode(bytes, state, c);
    if (w > 0) out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(w));
    return w > 0;
  };
  for (l_char c : text) {
    if (put(c)) continue;
    char escape[16];
    const int n = std::snprintf(escape, sizeof escape, "&Cx%x;", static_cast<unsigned>(c));
    for (int i = 0; i < n; ++i) {
      if (!put(static_cast<unsigned char>(escape[i]))) out.push_back(escape[i]);
    }
  }
  const int closing = cm->close(bytes, state);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(closing));
  return out;
}

// ASCII words and line feeds between every BMP character of the kana and
// CJK blocks and all JIS X 0208 codes: many characters are carried by the
// Japanese encodings only through the table, many not at all (escaped),
// and both kinds recur after thousands of others, so that remembered table
// answers are overwritten and asked for again.
codes mixed_text() {
  codes text;
  auto ascii = [&](const char* s) {
    for (; *s != 0; ++s) text.push_back(static_cast<unsigned char>(*s));
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (l_char u = 0x3000; u < 0xA000; ++u) {
      text.push_back(u);
      if (u % 7 == 0) ascii(" map <tile id=\"12\"/>\n");
      if (u % 97 == 0) text.push_back(0xE9);      // carried by UTF-8 only
      if (u % 89 == 0) text.push_back(0x1F600);   // beyond the BMP
      if (u % 83 == 0) text.push_back(0xFF71);    // half-width katakana
    }
    for (int row = 0x21; row <= 0x74; ++row) {
      for (int cell = 0x21; cell <= 0x7E; ++cell) {
        text.push_back(make_jis0208(row, cell));
        if (cell % 16 == 0) ascii("x=0.5\n");
      }
    }
  }
  return text;
}

struct encoding_case {
  const char* name;
  const code_manager* cm;
};

class RunPath : public testing::TestWithParam<encoding_case> {};

TEST_P(RunPath, EncodingGivesTheBytesOfTheOneCodeSteps) {
  const code_manager* cm = GetParam().cm;
  const codes text = mixed_text();
  const std::string each = encode_each(cm, text);
  const std::string all = encode_all(cm, text);
  ASSERT_GT(each.size(), text.size());
  EXPECT_TRUE(all == each) << GetParam().name << ": " << all.size() << " bytes against " << each.size();
}

TEST_P(RunPath, DecodingGivesTheCodesOfTheOneByteSteps) {
  const code_manager* cm = GetParam().cm;
  const std::string bytes = encode_each(cm, mixed_text());
  const codes each = decode_each(cm, bytes);
  const codes all = decode_all(cm, bytes);
  ASSERT_FALSE(each.empty());
  EXPECT_TRUE(all == each) << GetParam().name << ": " << all.size() << " codes against " << each.size();
}

// Through one encoding and back into another, both ways, as qnconv runs.
TEST_P(RunPath, ConversionIntoUtf8AndBackAgreesWithTheOneCodeSteps) {
  const code_manager* cm = GetParam().cm;
  const std::string native = encode_each(cm, mixed_text());
  const std::string utf8_each = encode_each(&utf8_cm, decode_each(cm, native));
  const std::string utf8_all = encode_all(&utf8_cm, decode_all(cm, native));
  EXPECT_TRUE(utf8_all == utf8_each) << GetParam().name << " into UTF-8";
  const std::string back_each = encode_each(cm, decode_each(&utf8_cm, utf8_each));
  const std::string back_all = encode_all(cm, decode_all(&utf8_cm, utf8_all));
  EXPECT_TRUE(back_all == back_each) << "UTF-8 into " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Encodings, RunPath,
                         testing::Values(encoding_case{"SHIFT_JIS", &sjis_cm}, encoding_case{"EUC_JP", &euc_cm},
                                         encoding_case{"UTF_8", &utf8_cm}, encoding_case{"ISO_2022_JP", &jis_cm}),
                         [](const testing::TestParamInfo<encoding_case>& info) { return info.param.name; });

}  // namespace
