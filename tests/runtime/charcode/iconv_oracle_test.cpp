// The code managers beside the C library's converters on the same text.
//
// Documented differences (checked below as such):
//  - Leaving two-byte mode, the JIS encoder writes ESC ( J (JIS X 0201
//    Roman), the C library ESC ( B (ASCII); and the JIS encoder stays in
//    two-byte mode over a space or a control code other than CR and LF,
//    where the C library leaves and re-enters it.
//  - 0x5C and 0x7E in Shift-JIS and after ESC ( J are the ASCII backslash
//    and tilde here; the C library reads them as YEN SIGN and OVERLINE.
#include "runtime/charcode/code_manager.h"
#include "tests/runtime/charcode/codec_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using charcode_test::codes;
using charcode_test::decode_all;
using charcode_test::encode_all;
using charcode_test::hex;
using charcode_test::iconv_convert;

// Every row/cell position the C library's EUC-JP converter accepts, one
// row of the set per line.
std::string jis0208_file(int* count) {
  std::string file;
  *count = 0;
  for (int row = 0x21; row <= 0x7E; ++row) {
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
      const std::string euc{static_cast<char>(row | 0x80), static_cast<char>(cell | 0x80)};
      if (iconv_convert("UTF-8", "EUC-JP", euc)) {
        file += euc;
        ++*count;
      }
    }
    file += '\n';
  }
  return file;
}

class AgainstIconv : public testing::Test {
 protected:
  static void SetUpTestSuite() { file_ = new std::string(jis0208_file(&count_)); }
  static void TearDownTestSuite() { delete file_; }
  static std::string* file_;
  static int count_;
};
std::string* AgainstIconv::file_ = nullptr;
int AgainstIconv::count_ = 0;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(AgainstIconv, TheWholeSetIsThere) {
  // JIS X 0208-1990 has 6879 characters.
  EXPECT_EQ(count_, 6879);
}

TEST_F(AgainstIconv, EucJpToShiftJisAndBack) {
  const codes text = decode_all(&euc_cm, *file_);
  const std::string ours = encode_all(&sjis_cm, text);
  const auto theirs = iconv_convert("SHIFT_JIS", "EUC-JP", *file_);
  ASSERT_TRUE(theirs);
  EXPECT_TRUE(ours == *theirs) << "first difference at byte "
                               << std::mismatch(ours.begin(), ours.end(), theirs->begin(), theirs->end()).first -
                                      ours.begin();
  EXPECT_TRUE(encode_all(&euc_cm, decode_all(&sjis_cm, *theirs)) == *file_);
}

TEST_F(AgainstIconv, EucJpToIso2022JpAndBack) {
  const std::string ours = encode_all(&jis_cm, decode_all(&euc_cm, *file_));
  const auto theirs = iconv_convert("ISO-2022-JP", "EUC-JP", *file_);
  ASSERT_TRUE(theirs);
  EXPECT_NE(ours.find("\x1b(J"), std::string::npos);
  EXPECT_TRUE(replace_all(ours, "\x1b(J", "\x1b(B") == *theirs) << "apart from the escape that ends two-byte mode";
  EXPECT_TRUE(encode_all(&euc_cm, decode_all(&jis_cm, *theirs)) == *file_);
  const auto read_by_them = iconv_convert("EUC-JP", "ISO-2022-JP", ours);
  ASSERT_TRUE(read_by_them);
  EXPECT_TRUE(*read_by_them == *file_);
}

TEST_F(AgainstIconv, SpacesStayInTwoByteMode) {
  const std::string euc = "\xA4\xA2 \xB0\xA1";
  const std::string ours = encode_all(&jis_cm, decode_all(&euc_cm, euc));
  EXPECT_EQ(ours, "\x1b$B$\" 0!\x1b(J");
  EXPECT_EQ(iconv_convert("ISO-2022-JP", "EUC-JP", euc), std::string("\x1b$B$\"\x1b(B \x1b$B0!\x1b(B"));
  EXPECT_EQ(iconv_convert("EUC-JP", "ISO-2022-JP", ours), euc);
}

TEST_F(AgainstIconv, BackslashAndTildeAreAscii) {
  EXPECT_EQ(decode_all(&sjis_cm, "\\~"), (codes{'\\', '~'}));
  EXPECT_EQ(decode_all(&jis_cm, "\x1b$B$\"\x1b(J\\~"), (codes{static_cast<l_char>(0xC0012422), '\\', '~'}));
  // The C library's reading, the difference this documents.
  EXPECT_EQ(iconv_convert("UTF-8", "SHIFT_JIS", "\\~"), std::string("\xC2\xA5\xE2\x80\xBE"));
}

// Text with characters of one, two, three and four UTF-8 bytes, beyond the
// basic plane included, as UTF-8.
const std::string kUnicodeText =
    "KELDAR \xC3\xA9\xC3\x9F \xCE\xB1\xD0\xB6 \xE3\x81\x82\xE6\xBC\xA2\xEF\xBD\xB1 "
    "\xF0\x9F\x98\x80\xF0\xA0\x80\x8B\xF3\xA0\x80\x81\xF4\x8F\xBF\xBF\n";

TEST(UnicodeAgainstIconv, Utf8BothWays) {
  const codes text = decode_all(&utf8_cm, kUnicodeText);
  EXPECT_EQ(text.size(), 22u);
  EXPECT_EQ(text[18], 0x2000B);
  EXPECT_TRUE(encode_all(&utf8_cm, text) == kUnicodeText);
  const auto ucs4 = iconv_convert("UCS-4BE", "UTF-8", kUnicodeText);
  ASSERT_TRUE(ucs4);
  EXPECT_EQ(decode_all(&ucs4_cm, *ucs4), text);
}

TEST(UnicodeAgainstIconv, Utf16BothWays) {
  const codes text = decode_all(&utf8_cm, kUnicodeText);
  for (const char* form : {"UTF-16", "UTF-16BE", "UTF-16LE"}) {
    auto theirs = iconv_convert(form, "UTF-8", kUnicodeText);
    ASSERT_TRUE(theirs) << form;
    // Without a mark this decoder reads big-endian, as the C library's
    // UTF-16 does; little-endian text carries a mark to say so.
    if (std::string(form) == "UTF-16LE") theirs->insert(0, "\xFF\xFE");
    EXPECT_EQ(hex(decode_all(&utf16_cm, *theirs)), hex(text)) << form;
  }
  const auto back = iconv_convert("UTF-8", "UTF-16", encode_all(&utf16_cm, text));
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == kUnicodeText);
}

TEST(UnicodeAgainstIconv, Ucs4BothWays) {
  const codes text = decode_all(&utf8_cm, kUnicodeText);
  for (const char* form : {"UCS-4", "UCS-4BE", "UTF-32"}) {
    const auto theirs = iconv_convert(form, "UTF-8", kUnicodeText);
    ASSERT_TRUE(theirs) << form;
    EXPECT_EQ(hex(decode_all(&ucs4_cm, *theirs)), hex(text)) << form;
  }
  // This encoder writes a mark and host order, which UTF-32 reads.
  const auto back = iconv_convert("UTF-8", "UTF-32", encode_all(&ucs4_cm, text));
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == kUnicodeText);
}

}  // namespace
