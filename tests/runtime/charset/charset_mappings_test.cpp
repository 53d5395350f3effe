// Every code of every set, converted to Unicode, against the published
// mapping files the tables were made from, and against the C library's
// converters where it has the set (the ISO 8859 parts, JIS X 0208 and
// JIS X 0212 through EUC-JP), apart from a listed set of differences.
#include "runtime/charset/charset.h"
#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr l_char C(std::uint32_t c) { return static_cast<l_char>(c); }

struct mapping_line {
  std::vector<std::uint32_t> bytes;
  std::vector<std::uint32_t> unicode;
  std::string tag;  // "RL", "LR" or empty
};

std::vector<std::uint32_t> hex_list(const std::string& field) {
  std::vector<std::uint32_t> out;
  std::stringstream in(field);
  std::string part;
  while (std::getline(in, part, '+')) out.push_back(static_cast<std::uint32_t>(std::stoul(part, nullptr, 16)));
  return out;
}

std::vector<mapping_line> read_mapping(const std::string& path, int unicode_column) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<mapping_line> out;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::stringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (static_cast<int>(f.size()) <= unicode_column) continue;
    mapping_line m;
    std::string u = f[unicode_column];
    if (u[0] == '<') {
      m.tag = u.substr(1, 2);
      u = u.substr(5);
    }
    m.bytes = hex_list(f[unicode_column == 2 ? 1 : 0]);
    m.unicode = hex_list(u);
    if (m.unicode[0] == 0) continue;  // NUL ends internal text
    out.push_back(m);
  }
  return out;
}

std::vector<std::uint32_t> codes_of(l_char* text) {
  std::vector<std::uint32_t> v;
  for (l_char* p = text; *p != 0; ++p) v.push_back(static_cast<std::uint32_t>(*p));
  d_f_ree(text);
  return v;
}

// What a code of a set stands for in Unicode: its conversion into the
// plain scalar block, or for a composite code the sequence it expands to.
std::vector<std::uint32_t> unicode_of(std::vector<std::uint32_t> codes) {
  std::vector<l_char> text(codes.begin(), codes.end());
  text.push_back(0);
  const code_range unicode[] = {{0, C(0xFFFF0000)}, {C(0xC0150000), C(0xFFFF0000)}, {LC_NONE, -1}};
  std::vector<std::uint32_t> out;
  for (std::uint32_t c : codes_of(code_convert_with_combine(text.data(), static_cast<int>(codes.size()), unicode, CC_KEEP))) {
    out.push_back((c >> 16) == 0xC012 ? c & 0xFFFF : c);
  }
  return out;
}

struct mac_set {
  const char* file;
  std::uint32_t block, rl_block;
};

TEST(CharsetMappings, EveryMappedCodeGivesItsUnicode) {
  const mac_set sets[] = {
      {"CHINSIMP", 0xC0200000, 0}, {"CHINTRAD", 0xC0210000, 0}, {"JAPANESE", 0xC0220000, 0},
      {"ARABIC", 0xE0003000, 0xE0003100}, {"CENTEURO", 0xE0003200, 0}, {"CROATIAN", 0xE0003600, 0},
      {"CYRILLIC", 0xE0003700, 0}, {"DEVANAGA", 0xE0003800, 0}, {"DINGBATS", 0xE0003900, 0},
      {"FARSI", 0xE0003C00, 0xE0003D00}, {"GREEK", 0xE0003E00, 0}, {"GUJARATI", 0xE0004000, 0},
      {"GURMUKHI", 0xE0004200, 0}, {"ICELAND", 0xE0004600, 0}, {"KEYBOARD", 0xE0004800, 0},
      {"ROMAN", 0xE0004A00, 0}, {"ROMANIAN", 0xE0004B00, 0}, {"SYMBOL", 0xE0004C00, 0},
      {"THAI", 0xE0004D00, 0}, {"TURKISH", 0xE0004E00, 0}};
  int checked = 0;
  for (const mac_set& s : sets) {
    for (const mapping_line& m : read_mapping(std::string(KELDAR_CHARMAPS_DIR) + "/apple/" + s.file + ".TXT", 1)) {
      std::vector<std::uint32_t> codes;
      const std::uint32_t block = m.tag == "RL" && s.rl_block != 0 ? s.rl_block : s.block;
      for (std::uint32_t b : m.bytes) codes.push_back(block | b);
      EXPECT_EQ(unicode_of(codes), m.unicode) << s.file << " " << std::hex << m.bytes[0];
      ++checked;
    }
  }
  for (const mapping_line& m : read_mapping(std::string(KELDAR_CHARMAPS_DIR) + "/jis/JIS0208.TXT", 2)) {
    EXPECT_EQ(unicode_of({0xC0010000 | m.bytes[0]}), m.unicode) << std::hex << m.bytes[0];
    EXPECT_EQ(unicode_of({0xC0030000 | m.bytes[0]}).size(), 1u);
    ++checked;
  }
  for (int part : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15}) {
    const std::string path = std::string(KELDAR_CHARMAPS_DIR) + "/iso-8859/8859-" + std::to_string(part) + ".TXT";
    for (const mapping_line& m : read_mapping(path, 1)) {
      EXPECT_EQ(unicode_of({0xE0002000u + part * 0x100u + m.bytes[0]}), m.unicode) << part;
      ++checked;
    }
  }
  EXPECT_GT(checked, 30000);
}

// The C library's answer for some bytes, as one UCS-4 character or 0.
std::uint32_t iconv_one(const char* from, const std::string& bytes) {
  iconv_t cd = iconv_open("UCS-4BE", from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from;
  char out[16];
  char* in_p = const_cast<char*>(bytes.data());
  char* out_p = out;
  std::size_t in_left = bytes.size(), out_left = sizeof out;
  const std::size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1) || in_left != 0 || sizeof out - out_left != 4) return 0;
  const auto* u = reinterpret_cast<unsigned char*>(out);
  return static_cast<std::uint32_t>(u[0]) << 24 | u[1] << 16 | u[2] << 8 | u[3];
}

std::uint32_t ours(std::uint32_t code) {
  const l_char r = code_convert(C(code), 0);
  return r == LC_NONE ? 0 : static_cast<std::uint32_t>(r);
}

TEST(CharsetMappings, IsoPartsAgreeWithTheCLibrary) {
  for (int part : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15}) {
    const std::string name = "ISO-8859-" + std::to_string(part);
    for (int b = 0x20; b < 0x100; ++b) {
      EXPECT_EQ(ours(0xE0002000u + part * 0x100u + b), iconv_one(name.c_str(), std::string(1, static_cast<char>(b))))
          << name << " " << std::hex << b;
    }
  }
}

// Mac Roman beside the C library's MACINTOSH converter: they differ in the
// three codes listed ({byte, ours, the C library's}).
TEST(CharsetMappings, MacRomanAgreesWithTheCLibraryApartFromKnownDifferences) {
  std::map<int, std::pair<std::uint32_t, std::uint32_t>> diffs;
  for (int b = 0x20; b < 0x100; ++b) {
    const std::uint32_t a = ours(0xE0004A00u | b), c = iconv_one("MACINTOSH", std::string(1, static_cast<char>(b)));
    if (a != c) diffs[b] = {a, c};
  }
  const std::map<int, std::pair<std::uint32_t, std::uint32_t>> known = {
      {0x7F, {0, 0x7F}},          // DEL: not in the published mapping
      {0xC6, {0x2206, 0x0394}},   // increment, or the Greek capital delta
      {0xF0, {0xF8FF, 0xE01E}},   // the maker's logo in two private-use places
  };
  EXPECT_EQ(diffs, known);
}

// JIS X 0208 and JIS X 0212 through the C library's EUC-JP: the published
// mappings and the C library disagree on a few characters; those listed
// here are the known ones ({code, ours, the C library's}).
TEST(CharsetMappings, JisSetsAgreeWithEucJpApartFromKnownDifferences) {
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> diffs;
  for (int row = 0x21; row <= 0x7E; ++row) {
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
      const std::string euc{static_cast<char>(row | 0x80), static_cast<char>(cell | 0x80)};
      const std::uint32_t code = 0xC0010000u | row << 8 | cell;
      const std::uint32_t a = ours(code), b = iconv_one("EUC-JP", euc);
      if (a != b) diffs[code] = {a, b};
      const std::uint32_t code12 = 0xC0050000u | row << 8 | cell;
      const std::uint32_t c = ours(code12), d = iconv_one("EUC-JP", "\x8F" + euc);
      if (c != d) diffs[code12] = {c, d};
    }
  }
  const std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> known = {
      // Reverse solidus: the published mapping (and the system's own use)
      // has U+005C, the C library the full-width form.
      {0xC0012140, {0x005C, 0xFF3C}},
      // JIS X 0212 tilde: perl's Encode gives U+007E, the C library the
      // full-width form.
      {0xC0052237, {0x007E, 0xFF5E}},
  };
  for (const auto& [code, pair] : diffs) {
    if (!known.count(code)) std::printf("new difference {0x%08X, {0x%04X, 0x%04X}}\n", code, pair.first, pair.second);
  }
  EXPECT_EQ(diffs, known);
}

}  // namespace
