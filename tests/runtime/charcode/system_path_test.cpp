// Paths in the program's encoding (Shift-JIS) and in the system's (UTF-8).
#include "runtime/charcode/code_manager.h"
#include "runtime/charcode/jis0208_unicode.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/syscall/delim.h"
#include "runtime/syscall/system_path.h"
#include "tests/runtime/charcode/codec_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using charcode_test::encode_all;
using charcode_test::hex;

std::string to_system(const char* path) {
  char* converted = path_to_system(path);
  std::string out(converted);
  d_f_ree(converted);
  return out;
}

std::string from_system(const char* path) {
  char* converted = path_from_system(path);
  std::string out(converted);
  d_f_ree(converted);
  return out;
}

class SystemPath : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(std_cm, &sjis_cm); }
};

TEST_F(SystemPath, ConvertsBothWays) {
  const struct {
    const char* program;  // Shift-JIS with escapes
    const char* system;   // UTF-8
  } cases[] = {
      {"/tmp/plain-ascii.txt", "/tmp/plain-ascii.txt"},
      {"dir/\x82\xA0.txt", "dir/\xE3\x81\x82.txt"},                 // hiragana a
      {"\x88\x9F/\x81\x5F", "\xE4\xBA\x9C/\xEF\xBC\xBC"},           // a kanji, full-width backslash
      {"caf&Cxe9;", "caf\xC3\xA9"},                                  // no e-acute in Shift-JIS
      {"&Cx1f600;.png", "\xF0\x9F\x98\x80.png"},
      {"\xB1", "\xE3\x82\xA2"},                                      // half-width read as full-width
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(to_system(c.program)), hex(std::string(c.system))) << c.program;
    if (std::string(c.program) != "\xB1") {
      EXPECT_EQ(hex(from_system(c.system)), hex(std::string(c.program))) << c.system;
    }
  }
}

TEST_F(SystemPath, EscapesOfCharactersTheEncodingCarriesStayText) {
  // "&Cx2f;" would be "/", "&Cx41;" "A": the program's encoding writes both
  // directly, so such text was typed as it is and stays so.
  EXPECT_EQ(to_system("a&Cx2f;b&Cx41;"), "a&Cx2f;b&Cx41;");
  // Hiragana a is carried by Shift-JIS: its escape is text too.
  EXPECT_EQ(to_system("&Cxc0012422;"), "&Cxc0012422;");
  EXPECT_EQ(to_system("&Cx;&Cxzz;&Cx123456789;"), "&Cx;&Cxzz;&Cx123456789;");
}

TEST_F(SystemPath, JisCodesWithoutUnicodeAreEscaped) {
  // Row 2, cell 0x2F is not assigned in JIS X 0208.
  EXPECT_EQ(to_system("x\x81\xAD"), "x&Cxc001222f;");
}

TEST_F(SystemPath, EveryJis0208CharacterRoundTrips) {
  for (int i = 0; i < unicode_to_jis0208_count; ++i) {
    const jis0208_pair& p = unicode_to_jis0208_table[i];
    const std::string utf8 = encode_all(&utf8_cm, {p.unicode});
    const std::string sjis = encode_all(&sjis_cm, {static_cast<l_char>(LC_JIS0208 | p.jis)});
    ASSERT_EQ(hex(from_system(utf8.c_str())), hex(sjis)) << std::hex << p.unicode;
    ASSERT_EQ(hex(to_system(sjis.c_str())), hex(utf8)) << std::hex << p.unicode;
    ASSERT_EQ(jis0208_to_unicode(LC_JIS0208 | p.jis), p.unicode);
  }
}

TEST_F(SystemPath, NullStaysNull) {
  EXPECT_EQ(path_to_system(nullptr), nullptr);
  EXPECT_EQ(path_from_system(nullptr), nullptr);
  EXPECT_EQ(change_delim_str(nullptr), nullptr);
  EXPECT_EQ(normalize_delim_str(nullptr), nullptr);
}

TEST_F(SystemPath, DelimiterFormsAreCopies) {
  const char* path = "a/b/\x82\xA0";
  for (char* (*convert)(const char*) : {&change_delim_str, &normalize_delim_str}) {
    char* copy = convert(path);
    EXPECT_NE(copy, path);
    EXPECT_STREQ(copy, path);
    d_f_ree(copy);
  }
}

}  // namespace
