// The byte forms of each code manager, decoding and encoding, including
// damaged input.
#include "runtime/charcode/code_manager.h"
#include "tests/runtime/charcode/codec_test_util.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using charcode_test::codes;
using charcode_test::decode_all;
using charcode_test::decode_each;
using charcode_test::encode_all;
using charcode_test::hex;

// Codes with the top bit set, such as 0xC0012422, lie above the largest positive int, so the bare
// literal would be a narrowing error in a braced list of codes. The cast keeps the bit pattern.
constexpr l_char code(std::uint32_t c) { return static_cast<l_char>(c); }
// The low 16 bits are the JIS X 0208 row and cell, each 0x21 to 0x7E: here row 0x24, cell 0x22.
// The two-byte JIS form is those same bytes, which is why the JIS cases below spell this character
// as $ and a double quote.
constexpr l_char kA = code(0xC0012422);     // hiragana a
// Row 16 is written 0x30, since rows and cells are counted from 0x21.
constexpr l_char kAsia = code(0xC0013021);  // the first kanji of row 16

// The bytes are a std::string because several inputs hold zero bytes; those are built with an
// explicit length, as a plain literal would end at the first zero.
struct decode_case {
  const char* what;
  const code_manager* cm;
  std::string bytes;
  codes expected;
};

class Decoding : public testing::TestWithParam<decode_case> {};

// Runs one input through both decoding paths, so a difference between them fails even where one of
// them is right. Comparing hex text makes a failure print readable codes.
TEST_P(Decoding, GivesTheCodes) {
  const decode_case& c = GetParam();
  EXPECT_EQ(hex(decode_each(c.cm, c.bytes)), hex(c.expected)) << c.what;
  EXPECT_EQ(hex(decode_all(c.cm, c.bytes)), hex(c.expected)) << c.what << " (whole string)";
}

// A std::string, so that + can join it to the literals on either side.
const std::string ESC = "\x1b";

// A lead byte covers two rows and the trail picks one: lead 0x82 stands for rows 0x23 and 0x24, a
// trail from 0x9F up means the second, and 0xA0 - 0x9F + 0x21 gives cell 0x22. Half-width katakana
// come out as their full-width codes, so 0xB1 gives the same code as 0x83 0x41. Undecodable input
// becomes 63, a question mark, but a line feed or 0x7F after a lead survives and the lead
// vanishes. Literals are split before "A" because a hex escape would swallow it as another digit.
INSTANTIATE_TEST_SUITE_P(
    ShiftJis, Decoding,
    testing::Values(
        decode_case{"hiragana a", &sjis_cm, "\x82\xA0", {kA}},
        decode_case{"kanji", &sjis_cm, "\x88\x9F", {kAsia}},
        decode_case{"first and last of JIS X 0208", &sjis_cm, "\x81\x40\xEA\xA4",
                    {code(0xC0012121), code(0xC0017426)}},
        decode_case{"trail below 0x7F", &sjis_cm, "\x83\x41", {code(0xC0012522)}},
        decode_case{"ASCII as it is", &sjis_cm, "a\\~", {'a', '\\', '~'}},
        decode_case{"half-width katakana is one byte", &sjis_cm, "\xB1" "A", {code(0xC0012522), 'A'}},
        decode_case{"half-width run", &sjis_cm, "\xB6\xC5", {code(0xC001252B), code(0xC001254A)}},
        decode_case{"0xA0 is the ideographic space", &sjis_cm, "\xA0", {code(0xC0012121)}},
        decode_case{"bytes that are nothing", &sjis_cm, "\x80\xFD\xFE\xFF", {63, 63, 63, 63}},
        decode_case{"a lead before a line feed keeps it", &sjis_cm, "\x82\n", {'\n'}},
        decode_case{"a lead before a byte that is no trail", &sjis_cm, "\x82\xFD" "A", {63, 'A'}},
        decode_case{"0x7F is no trail", &sjis_cm, "\x82\x7F", {0x7F}},
        decode_case{"a lead at the end is dropped", &sjis_cm, "a\x82", {'a'}}));

// EUC-JP is row and cell with the high bit set, so 0xA4 0xA2 gives 0x2422. The byte 0x8E (SS2)
// announces one half-width katakana, which again becomes the full-width code. A bad high byte
// after SS2 is consumed and gives a single 63, whereas ASCII after a lead or SS2 is kept and the
// lead is lost without a replacement.
INSTANTIATE_TEST_SUITE_P(
    EucJp, Decoding,
    testing::Values(
        decode_case{"hiragana a", &euc_cm, "\xA4\xA2", {kA}},
        decode_case{"kanji", &euc_cm, "\xB0\xA1", {kAsia}},
        decode_case{"half-width katakana after SS2", &euc_cm, "\x8E\xB1", {code(0xC0012522)}},
        decode_case{"SS2 before a non-katakana byte", &euc_cm, "\x8E\xE0", {63}},
        decode_case{"a lead before a line feed keeps it", &euc_cm, "\xA4\n", {'\n'}},
        decode_case{"SS2 before ASCII keeps it", &euc_cm, "\x8E" "A", {'A'}},
        decode_case{"a lead at the end is dropped", &euc_cm, "a\xA4", {'a'}}));

// The decoder's state decides whether a byte is ASCII or half of a pair. Neither a space nor a
// line feed ends two-byte mode: after the broken pair the next two bytes still decode as kA. In
// the last case the ESC and the first $ are swallowed and the mode stays one-byte, so the
// remaining bytes come out as plain ASCII.
INSTANTIATE_TEST_SUITE_P(
    Jis, Decoding,
    testing::Values(
        decode_case{"in and out of two-byte mode", &jis_cm, "a" + ESC + "$B$\"" + ESC + "(Jb", {'a', kA, 'b'}},
        decode_case{"ESC ( B also ends it", &jis_cm, ESC + "$B$\"0!" + ESC + "(Bz", {kA, kAsia, 'z'}},
        decode_case{"space inside two-byte mode", &jis_cm, ESC + "$B$\" $\"", {kA, ' ', kA}},
        decode_case{"a broken pair keeps its line feed", &jis_cm, ESC + "$B$\n$\"", {'\n', kA}},
        decode_case{"a broken escape loses the ESC", &jis_cm, ESC + "x", {'x'}},
        decode_case{"ESC $ @ is not recognised", &jis_cm, ESC + "$@$\"", {'@', '$', '"'}}));

// A mark sets the byte order and yields no code itself; without one the order is big-endian. In
// order 2143 the lowest byte comes third, so 00 00 41 00 is A, and in order 3412 it comes second.
// A value with the top bit set, like 0x80000000, disappears without a replacement, as does an
// unfinished code at the end.
INSTANTIATE_TEST_SUITE_P(
    Ucs4, Decoding,
    testing::Values(
        decode_case{"little-endian mark", &ucs4_cm, std::string("\xFF\xFE\0\0A\0\0\0", 8), {'A'}},
        decode_case{"big-endian without a mark", &ucs4_cm, std::string("\0\0\0A\0\x01\xF6\0", 8), {'A', 0x1F600}},
        decode_case{"order 2143", &ucs4_cm, std::string("\0\0\xFF\xFE\0\0A\0", 8), {'A'}},
        decode_case{"order 3412", &ucs4_cm, std::string("\xFE\xFF\0\0\0A\0\0", 8), {'A'}},
        decode_case{"a later mark switches", &ucs4_cm, std::string("\0\0\0A\xFF\xFE\0\0B\0\0\0", 12), {'A', 'B'}},
        decode_case{"values beyond 31 bits are dropped", &ucs4_cm, std::string("\x80\0\0\0\0\0\0B", 8), {'B'}},
        decode_case{"a partial code at the end", &ucs4_cm, std::string("\0\0\0A\0\0", 6), {'A'}}));

// The pair 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its
// partner is dropped, but the unit after it is still read. In little-endian text the bytes FE FF
// are not a character: they switch the order to big-endian, so the next two bytes, 00 42, read as
// B.
INSTANTIATE_TEST_SUITE_P(
    Utf16, Decoding,
    testing::Values(
        decode_case{"little-endian mark", &utf16_cm, std::string("\xFF\xFE" "A\0", 4), {'A'}},
        decode_case{"big-endian without a mark", &utf16_cm, std::string("\0A", 2), {'A'}},
        decode_case{"surrogate pair", &utf16_cm, std::string("\xD8\x3D\xDE\x00", 4), {0x1F600}},
        decode_case{"a high surrogate alone", &utf16_cm, std::string("\xD8\x3D\0A", 4), {'A'}},
        decode_case{"a low surrogate alone", &utf16_cm, std::string("\xDE\x00\0A", 4), {'A'}},
        decode_case{"a later mark switches", &utf16_cm, std::string("\xFF\xFE" "A\0\xFE\xFF\0B", 8), {'A', 'B'}},
        decode_case{"an odd byte at the end", &utf16_cm, std::string("\0A\0", 3), {'A'}}));

// Sequences run to six bytes and 31 bits, beyond the four bytes of present-day UTF-8. A sequence
// longer than its value needs gives nothing: E0 9F BF would be 0x7FF, which fits in two bytes,
// while E0 A0 80 is 0x800, the first value that needs three. A byte that interrupts a sequence is
// not lost with it but is read afresh, as a character or as a new lead.
INSTANTIATE_TEST_SUITE_P(
    Utf8, Decoding,
    testing::Values(
        decode_case{"two bytes", &utf8_cm, "\xC3\xA9", {0xE9}},
        decode_case{"four bytes", &utf8_cm, "\xF0\x9F\x98\x80", {0x1F600}},
        decode_case{"five bytes", &utf8_cm, "\xF8\x88\x80\x80\x80", {0x200000}},
        decode_case{"six bytes, the largest code", &utf8_cm, "\xFD\xBF\xBF\xBF\xBF\xBF", {0x7FFFFFFF}},
        decode_case{"overlong slash in two bytes", &utf8_cm, "\xC0\xAF" "a", {'a'}},
        decode_case{"overlong slash in three bytes", &utf8_cm, "\xE0\x80\xAF" "a", {'a'}},
        decode_case{"overlong slash in four bytes", &utf8_cm, "\xF0\x80\x80\xAF" "a", {'a'}},
        decode_case{"overlong 0x7FF", &utf8_cm, "\xE0\x9F\xBF", {}},
        decode_case{"shortest 0x800", &utf8_cm, "\xE0\xA0\x80", {0x800}},
        decode_case{"a cut sequence keeps the next character", &utf8_cm, "\xE3\x81" "A", {'A'}},
        decode_case{"a cut sequence before a new one", &utf8_cm, "\xE3\x81\xE3\x81\x82", {0x3042}},
        decode_case{"stray continuation bytes", &utf8_cm, "\x80\xBF" "A", {'A'}},
        decode_case{"bytes that never lead", &utf8_cm, "\xFE\xFF" "A", {'A'}},
        decode_case{"a cut sequence at the end", &utf8_cm, "A\xF0\x9F", {'A'}}));

// The ASCII manager passes bytes above 0x7F through as 0x80 to 0xFF, so they must not turn
// negative on the way. Internal takes the four bytes of an l_char as they lie in memory, so its
// input has to be chosen by the host's byte order.
INSTANTIATE_TEST_SUITE_P(
    AsciiAndInternal, Decoding,
    testing::Values(
        decode_case{"every byte is a code", &ascii_cm, "A\xE9\xFF", {'A', 0xE9, 0xFF}},
        decode_case{"four bytes in host order", &int_cm,
                    std::endian::native == std::endian::little ? std::string("\x22\x24\x01\xC0", 4)
                                                               : std::string("\xC0\x01\x24\x22", 4),
                    {kA}}));

// The expected bytes are the complete output: a leading mark, escapes for codes the encoding
// cannot carry, and the closing sequence all count.
struct encode_case {
  const char* what;
  const code_manager* cm;
  codes text;
  std::string expected;
};

class Encoding : public testing::TestWithParam<encode_case> {};

TEST_P(Encoding, GivesTheBytes) {
  const encode_case& c = GetParam();
  // The UTF-16, UCS-4 and Internal results are spelled low byte first, so they hold only on a
  // little-endian host. JIS is exempt because its escape sequences and pairs have the same byte
  // order everywhere.
  if (c.cm->max_bytes > 2 && c.cm != &jis_cm && std::endian::native != std::endian::little) {
    GTEST_SKIP() << "expected bytes are written for a little-endian host";
  }
  EXPECT_EQ(hex(encode_all(c.cm, c.text)), hex(c.expected)) << c.what;
}

// The UTF-16 little-endian form of ASCII text.
std::string utf16le(const std::string& ascii) {
  std::string out;
  // The braces build a two-character string. A literal or C string would lose the zero byte,
  // because its length stops there.
  for (char ch : ascii) out += std::string{ch, '\0'};
  return out;
}

// The same widening to four bytes per character, used for the escapes that UCS-4 output contains.
std::string ucs4le(const std::string& ascii) {
  std::string out;
  for (char ch : ascii) out += std::string{ch, '\0', '\0', '\0'};
  return out;
}

// A code that cannot be carried is written as &Cx, its value in lower-case hex, and a semicolon.
// That includes a cell outside 0x21 to 0x7E, such as 0x0A, which would otherwise put a stray
// control byte in the output. JIS must return to one-byte mode before a line feed, before an
// escape and at the end, or the following ASCII would be read as pairs. ESC itself is escaped
// because a raw ESC $ B would switch the reader into two-byte mode.
INSTANTIATE_TEST_SUITE_P(
    Japanese, Encoding,
    testing::Values(
        encode_case{"Shift-JIS kana and kanji", &sjis_cm, {kA, kAsia, 'x'}, "\x82\xA0\x88\x9Fx"},
        encode_case{"Shift-JIS first and last", &sjis_cm, {code(0xC0012121), code(0xC0017426)}, "\x81\x40\xEA\xA4"},
        encode_case{"Shift-JIS e-acute escaped", &sjis_cm, {0xE9}, "&Cxe9;"},
        encode_case{"Shift-JIS Mac Roman code escaped", &sjis_cm, {code(0xE0004A41)}, "&Cxe0004a41;"},
        encode_case{"Shift-JIS cell outside the set", &sjis_cm, {code(0xC001240A)}, "&Cxc001240a;"},
        encode_case{"EUC-JP", &euc_cm, {'a', code(0xC0012522)}, "a\xA5\xA2"},
        encode_case{"EUC-JP codes 0x80-0xFF fail", &euc_cm, {0x80}, "&Cx80;"},
        encode_case{"JIS around a kanji", &jis_cm, {'a', kA, 'b'}, "a\x1b$B$\"\x1b(Jb"},
        encode_case{"JIS kanji at the end", &jis_cm, {'a', kA}, "a\x1b$B$\"\x1b(J"},
        encode_case{"JIS space stays in two-byte mode", &jis_cm, {kA, ' ', kA}, "\x1b$B$\" $\"\x1b(J"},
        encode_case{"JIS line feed leaves it", &jis_cm, {kA, '\n'}, "\x1b$B$\"\x1b(J\n"},
        encode_case{"JIS escape leaves two-byte mode first", &jis_cm, {kA, 0xE9}, "\x1b$B$\"\x1b(J&Cxe9;"},
        encode_case{"JIS cannot carry ESC itself", &jis_cm, {0x1B, '$', 'B'}, "&Cx1b;$B"}));

// Codes are translated between JIS and Unicode where a counterpart exists and escaped where none
// does. The escape is written in the target encoding, so in UTF-16 each of its characters takes
// two bytes. UTF-16 stops at 0x10FFFF, hence the escape for 0x110000. U+FFFE is escaped because
// its little-endian bytes, FE FF, would be read back as a byte-order mark; in UCS-4, FE FF 00 00
// is likewise the mark of order 3412.
INSTANTIATE_TEST_SUITE_P(
    Unicode, Encoding,
    testing::Values(
        encode_case{"UTF-8 two bytes", &utf8_cm, {0xE9}, "\xC3\xA9"},
        encode_case{"UTF-8 four bytes", &utf8_cm, {0x1F600}, "\xF0\x9F\x98\x80"},
        encode_case{"UTF-8 six bytes", &utf8_cm, {0x7FFFFFFF}, "\xFD\xBF\xBF\xBF\xBF\xBF"},
        encode_case{"UTF-8 language-tagged Unicode", &utf8_cm, {code(0xC0063042)}, "\xE3\x81\x82"},
        encode_case{"UTF-8 JIS code as its Unicode character", &utf8_cm, {kA}, "\xE3\x81\x82"},
        encode_case{"UTF-8 Mac Roman code as its Unicode character", &utf8_cm, {code(0xE0004A8A)}, "\xC3\xA4"},
        encode_case{"UTF-8 code without a Unicode character escaped", &utf8_cm, {code(0xE0009912)},
                    "&Cxe0009912;"},
        encode_case{"UTF-16 JIS code as its Unicode character", &utf16_cm, {kA},
                    std::string("\xFF\xFE\x42\x30", 4)},
        encode_case{"Shift-JIS Unicode character as its JIS code", &sjis_cm, {0x3042}, "\x82\xA0"},
        encode_case{"EUC-JP Unicode character as its JIS code", &euc_cm, {0x3042}, "\xA4\xA2"},
        encode_case{"JIS Unicode character as its JIS code", &jis_cm, {0x3042}, "\x1B$B$\x22\x1B(J"},
        encode_case{"Shift-JIS Unicode without a JIS code escaped", &sjis_cm, {0x0E01}, "&Cxe01;"},
        encode_case{"UTF-16 mark then host order", &utf16_cm, {'A'}, std::string("\xFF\xFE" "A\0", 4)},
        encode_case{"UTF-16 surrogates", &utf16_cm, {0x1F600}, std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)},
        encode_case{"UTF-16 escape in UTF-16", &utf16_cm, {'A', 0x110000},
                    "\xFF\xFE" + utf16le("A&Cx110000;")},
        encode_case{"UTF-16 cannot carry surrogates or U+FFFE", &utf16_cm, {0xD800, 0xFFFE},
                    "\xFF\xFE" + utf16le("&Cxd800;&Cxfffe;")},
        encode_case{"UCS-4 cannot carry U+FFFE", &ucs4_cm, {0xFFFE}, std::string("\xFF\xFE\0\0", 4) + ucs4le("&Cxfffe;")},
        encode_case{"UCS-4 mark then host order", &ucs4_cm, {'A'}, std::string("\xFF\xFE\0\0" "A\0\0\0", 8)},
        encode_case{"UCS-4 JIS code as its Unicode character", &ucs4_cm, {kA},
                    std::string("\xFF\xFE\0\0\x42\x30\0\0", 8)},
        encode_case{"UCS-4 escape in UCS-4", &ucs4_cm, {code(0xE0009912)},
                    std::string("\xFF\xFE\0\0", 4) + ucs4le("&Cxe0009912;")},
        encode_case{"ASCII carries 0-255", &ascii_cm, {'A', 0xE9, 0x100}, "A\xE9&Cx100;"},
        encode_case{"Internal carries everything", &int_cm, {kA}, std::string("\x22\x24\x01\xC0", 4)}));

// Every JIS X 0208 position, in each Japanese encoding, decodes to the code
// it was encoded from.
TEST(JapaneseRoundTrip, EveryRowAndCell) {
  // All 94 by 94 = 8836 positions go through, including those with no character assigned, so the
  // encoders have to compute with row and cell and may not reject unassigned ones.
  for (const code_manager* cm : {&sjis_cm, &euc_cm, &jis_cm}) {
    codes all;
    for (int row = 0x21; row <= 0x7E; ++row) {
      for (int cell = 0x21; cell <= 0x7E; ++cell) all.push_back(make_jis0208(row, cell));
    }
    EXPECT_EQ(decode_all(cm, encode_all(cm, all)), all) << cm->name;
  }
}

}  // namespace
