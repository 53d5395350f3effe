// The converter's encoding names and its count of undecodable input.
#include "tools/codeconv/encoding_names.h"
#include "tools/codeconv/fixed_order_unicode.h"
#include "tools/codeconv/stream_convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// One spelling and what find_encoding must answer for it: a code manager, a refusal that carries a
// reason, or neither when the name is simply not known.
struct name_case {
  const char* name;
  const code_manager* cm;  // null: refused or unknown
  // Tells the two null answers apart: CP932 expects a refusal text, while LATIN9 and the empty
  // name expect none.
  bool refused_with_reason;
};

TEST(CodeconvNames, IconvNamesFindTheSameEncodingAndTheirKinAreRefused) {
  init_longchar();
  // The spellings vary in case and in hyphens or underscores. A plain UTF-32 or UCS-4 gives
  // ucs4_cm, while an LE or BE ending gives the fixed-order one. UTF-8X must not match through its
  // first five characters.
  const name_case cases[] = {
      {"SJIS", &sjis_cm, false},        {"sjis", &sjis_cm, false},
      {"SHIFT_JIS", &sjis_cm, false},   {"Shift-JIS", &sjis_cm, false},
      {"MS_KANJI", &sjis_cm, false},    {"EUCJP", &euc_cm, false},
      {"EUC-JP", &euc_cm, false},       {"eucjp", &euc_cm, false},
      {"UJIS", &euc_cm, false},         {"ISO-2022-JP", &jis_cm, false},
      {"iso2022jp", &jis_cm, false},    {"UTF8", &utf8_cm, false},
      {"utf-8", &utf8_cm, false},       {"UTF-16", &utf16_cm, false},
      {"UTF-16LE", &utf16le_cm, false}, {"utf16be", &utf16be_cm, false},
      {"UTF-32LE", &utf32le_cm, false}, {"UTF-32BE", &utf32be_cm, false},
      {"UCS-4LE", &utf32le_cm, false},  {"UCS-4BE", &utf32be_cm, false},
      {"UCS-4", &ucs4_cm, false},       {"UTF-32", &ucs4_cm, false},
      {"US-ASCII", &ascii_cm, false},   {"INTERNAL", &int_cm, false},
      {"CP932", nullptr, true},         {"Windows-31J", nullptr, true},
      {"MS932", nullptr, true},         {"EUCJP-MS", nullptr, true},
      {"CP51932", nullptr, true},       {"LATIN9", nullptr, false},
      {"", nullptr, false},             {"UTF-8X", nullptr, false},
  };
  for (const name_case& c : cases) {
    const encoding_lookup found = find_encoding(c.name);
    // Compares addresses, so an equivalent but different manager fails: UTF-16 must not answer
    // utf16le_cm.
    EXPECT_EQ(found.cm, c.cm) << c.name;
    EXPECT_EQ(found.refusal != nullptr, c.refused_with_reason) << c.name;
  }
}

struct conversion {
  std::string output;
  convert_result result;
};

conversion convert(const code_manager* from, const code_manager* to, const std::string& bytes) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  // The size comes from the string, so zero bytes inside UTF-16 and UTF-32 input are written too.
  std::fwrite(bytes.data(), 1, bytes.size(), in);
  // C requires a repositioning between writing and reading the same stream; without it the
  // converter would start at the end of the input.
  std::rewind(in);
  conversion c;
  c.result = convert_stream(from, to, in, out);
  std::rewind(out);
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) c.output.append(buffer, n);
  std::fclose(in);
  std::fclose(out);
  return c;
}

struct count_case {
  const char* what;
  const code_manager* from;
  // A std::string built from a literal alone would stop at its first zero byte, so rows holding
  // one give the length, as in the 6 bytes of the lone low surrogate.
  std::string input;
  std::string utf8;  // what is written as UTF-8
  // Counts dropped sequences, not bytes: e6 97 before z is two bytes but one sequence, while 80
  // and ff with an x between them are two.
  std::uint64_t undecodable;
};

TEST(CodeconvUndecodable, DroppedInputIsCountedAndGoodInputIsNot) {
  init_longchar();
  // A broken sequence must not swallow what follows: after the lead 82 the newline 0a is still
  // written. Some literals are split before a letter such as b, because a hex escape takes in
  // every hex digit after it.
  const count_case cases[] = {
      {"clean UTF-8", &utf8_cm, "a\xe6\x97\xa5z", "a\xe6\x97\xa5z", 0},
      {"UTF-8 cut by ASCII", &utf8_cm, "a\xe6\x97z", "az", 1},
      {"UTF-8 cut by a lead", &utf8_cm, "\xe6\x97\xe6\x97\xa5", "\xe6\x97\xa5", 1},
      {"stray continuation and 0xFF", &utf8_cm, "\x80x\xffy", "xy", 2},
      {"UTF-8 overlong slash", &utf8_cm, "\xc0\xaf!", "!", 1},
      {"UTF-8 cut at the end", &utf8_cm, "ok\xe6\x97", "ok", 1},
      {"clean Shift-JIS", &sjis_cm, "\x82\xa0\x83\x41", "\xe3\x81\x82\xe3\x82\xa2", 0},
      {"Shift-JIS lead without trail", &sjis_cm, "\x82\x0a", "\n", 1},
      {"Shift-JIS lead at the end", &sjis_cm, "a\x82", "a", 1},
      {"clean EUC-JP", &euc_cm, "\xa4\xa2", "\xe3\x81\x82", 0},
      {"EUC-JP lead without trail", &euc_cm, "\xa4x", "x", 1},
      {"ISO-2022-JP with its escapes", &jis_cm, "a\x1b$B$\"\x1b(Bb", "a\xe3\x81\x82" "b", 0},
      {"ISO-2022-JP ending in an escape", &jis_cm, "\x1b$B$\"\x1b(B", "\xe3\x81\x82", 0},
      {"UTF-16 with its mark", &utf16_cm, std::string("\xff\xfe\x42\x30", 4), "\xe3\x81\x82", 0},
      {"UTF-16 lone low surrogate", &utf16_cm, std::string("\x00\x41\xdc\x00\x00\x42", 6), "AB", 1},
      {"UTF-16LE keeps U+FEFF", &utf16le_cm, std::string("\xff\xfe\x41\x00", 4), "\xef\xbb\xbf" "A", 0},
      {"UTF-16BE pair", &utf16be_cm, std::string("\xd8\x34\xdd\x1e", 4), "\xf0\x9d\x84\x9e", 0},
      {"UTF-16BE high surrogate alone", &utf16be_cm, std::string("\xd8\x34\x00\x41", 4), "A", 1},
      {"UTF-16LE odd byte at the end", &utf16le_cm, std::string("\x41\x00\x42", 3), "A", 1},
      {"UTF-32BE", &utf32be_cm, std::string("\x00\x01\xd1\x1e", 4), "\xf0\x9d\x84\x9e", 0},
      {"UTF-32LE past U+10FFFF", &utf32le_cm, std::string("\x00\x00\x11\x00\x41\x00\x00\x00", 8), "A", 1},
      {"UCS-4 with its mark", &ucs4_cm, std::string("\x00\x00\xfe\xff\x00\x00\x00\x41", 8), "A", 0},
  };
  for (const count_case& c : cases) {
    const conversion got = convert(c.from, &utf8_cm, c.input);
    EXPECT_EQ(got.output, c.utf8) << c.what;
    EXPECT_EQ(got.result.undecodable, c.undecodable) << c.what;
  }
}

TEST(CodeconvFixedOrder, WritesTheNamedOrderWithoutAMark) {
  init_longchar();
  // In hex, 1D11E less 10000 is D11E; its bits above the low ten, 34, give the high surrogate
  // D834, and the low ten, 11E, give DD1E.
  const std::string text = "A\xf0\x9d\x84\x9e";  // A, U+1D11E
  EXPECT_EQ(convert(&utf8_cm, &utf16le_cm, text).output, std::string("\x41\x00\x34\xd8\x1e\xdd", 6));
  EXPECT_EQ(convert(&utf8_cm, &utf16be_cm, text).output, std::string("\x00\x41\xd8\x34\xdd\x1e", 6));
  // Two units of four bytes; 0001D11E comes out lowest byte first as 1e d1 01 00.
  EXPECT_EQ(convert(&utf8_cm, &utf32le_cm, text).output,
            std::string("\x41\x00\x00\x00\x1e\xd1\x01\x00", 8));
  EXPECT_EQ(convert(&utf8_cm, &utf32be_cm, text).output,
            std::string("\x00\x00\x00\x41\x00\x01\xd1\x1e", 8));
  // A surrogate code point has no UTF-16 form: escaped, not paired up.
  EXPECT_EQ(convert(&utf8_cm, &utf16be_cm, "\xed\xa0\x80").output, std::string("\x00&\x00" "C\x00x\x00" "d\x00" "8\x00" "0\x00" "0\x00;", 16));
}

}  // namespace
