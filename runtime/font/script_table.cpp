// The scripts a family can draw in, and which script a family's language
// coverage gives.
#include "runtime/font/font_internal.h"

#include <set>
#include <sstream>

namespace {

constexpr l_char N = LC_NONE;
constexpr l_char C(std::uint32_t c) { return static_cast<l_char>(c); }
constexpr std::int32_t kByte = static_cast<std::int32_t>(0xFFFFFF00u);
constexpr std::int32_t kPage = static_cast<std::int32_t>(0xFFFF0000u);

// Scripts 5 (Hebrew) names blocks without equivalence tables, so nothing
// converts into them; scripts 2, 3, 12-20 and 22-32 have no ranges.
constexpr mac_script_row mac_script_tbl[] = {
    {0, C(0xE0004A00), N, kByte, -1, 0x00, 0xFF},
    {1, C(0xC0220000), N, kPage, -1, 0x0000, 0xFFFF},
    {2, N, N, -1, -1, 0, 0},
    {3, N, N, -1, -1, 0, 0},
    {4, C(0xE0003000), C(0xE0003100), kByte, kByte, 0x00, 0xFF},
    {5, C(0xE0004400), C(0xE0004500), kByte, kByte, 0x00, 0xFF},
    {6, C(0xE0003E00), N, kByte, -1, 0x00, 0xFF},
    {7, C(0xE0003700), N, kByte, -1, 0x00, 0xFF},
    {8, C(0xE0004C00), N, kByte, -1, 0x00, 0xFF},
    {9, C(0xE0003800), C(0xE0003900), kByte, kByte, 0x00, 0xFF},
    {10, C(0xE0004200), C(0xE0004300), kByte, kByte, 0x00, 0xFF},
    {11, C(0xE0004000), C(0xE0004100), kByte, kByte, 0x00, 0xFF},
    {12, N, N, -1, -1, 0, 0}, {13, N, N, -1, -1, 0, 0}, {14, N, N, -1, -1, 0, 0},
    {15, N, N, -1, -1, 0, 0}, {16, N, N, -1, -1, 0, 0}, {17, N, N, -1, -1, 0, 0},
    {18, N, N, -1, -1, 0, 0}, {19, N, N, -1, -1, 0, 0}, {20, N, N, -1, -1, 0, 0},
    {21, C(0xE0004D00), N, kByte, -1, 0x00, 0xFF},
    {22, N, N, -1, -1, 0, 0}, {23, N, N, -1, -1, 0, 0}, {24, N, N, -1, -1, 0, 0},
    {25, N, N, -1, -1, 0, 0}, {26, N, N, -1, -1, 0, 0}, {27, N, N, -1, -1, 0, 0},
    {28, N, N, -1, -1, 0, 0}, {29, N, N, -1, -1, 0, 0}, {30, N, N, -1, -1, 0, 0},
    {31, N, N, -1, -1, 0, 0}, {32, N, N, -1, -1, 0, 0},
    {126, 0, N, kPage, -1, 0x0000, 0xFFFF},
    {-1, N, N, -1, -1, 0, 0},
};

}  // namespace

const mac_script_row* sc_tbl[256];

void fill_script_table() {
  for (const mac_script_row* row = mac_script_tbl; row->script >= 0; ++row) sc_tbl[row->script] = row;
}

// East Asian coverage decides first (a CJK family draws Latin letters too);
// then the Indic and Thai scripts; a family with Latin coverage is Roman,
// so that a wide Latin family that also has some Arabic or Hebrew stays
// Roman; the rest by their own languages.
int script_of_languages(const std::string& languages) {
  std::set<std::string> langs;
  std::stringstream in(languages);
  for (std::string l; std::getline(in, l, '|');) langs.insert(l);
  auto has = [&](const char* l) { return langs.count(l) != 0; };
  if (has("ja")) return 1;
  if (has("zh-tw") || has("zh-hk")) return 2;
  if (has("ko")) return 3;
  if (has("zh-cn")) return 25;
  if (has("hi")) return 9;
  if (has("pa")) return 10;
  if (has("gu")) return 11;
  if (has("th")) return 21;
  if (has("en")) return 0;
  if (has("ar") || has("fa")) return 4;
  if (has("he")) return 5;
  if (has("el")) return 6;
  if (has("ru")) return 7;
  return 126;
}
