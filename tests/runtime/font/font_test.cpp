// The platform font engine over the installed fonts: families and their
// scripts, opening fonts by name, drawing, the quarter turn, and a writing
// style that picks a font for each script of a mixed text.
#include "runtime/font/font_engine.h"

#include "runtime/memory/d_alloc.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr l_char C(std::uint32_t c) { return static_cast<l_char>(c); }

std::vector<l_char> L(const std::u32string& s) {
  std::vector<l_char> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

void in_runtime(const std::function<void()>& body) {
  ASSERT_TRUE(keldar_test::RuntimeHarness::get().run_task([&] {
    init_wct();
    init_platform_font_engine();
    set_ws_locale("ja");
    body();
  }));
}

wfont* open_font(const char* name) {
  auto* f = static_cast<wfont*>(d_calloc(1, sizeof(wfont)));
  std::vector<l_char> n(name, name + std::strlen(name));
  n.push_back(0);
  f->name = ll_copy_str(n.data());
  f->lcz0 = f->lcz1 = LC_NONE;
  f->mask0 = f->mask1 = -1;
  if (v_get_font(f, &main_font_engine) != 0) return nullptr;
  return f;
}

TEST(FontEngine, ScriptFromLanguageCoverage) {
  struct c { const char* langs; int script; };
  for (const c& t : {c{"en|ja|ru", 1}, c{"zh-tw", 2}, c{"ko|en", 3}, c{"hi|mr", 9}, c{"pa", 10}, c{"gu", 11},
                     c{"th", 21}, c{"en|ar|he", 0}, c{"ar|fa", 4}, c{"he", 5}, c{"el", 6}, c{"ru", 7}, c{"", 126}}) {
    EXPECT_EQ(script_of_languages(t.langs), t.script) << t.langs;
  }
}

TEST(FontEngine, OpensFamiliesByNameWithTheirScript) {
  in_runtime([] {
    wfont* ipa = open_font("IPAGothic");
    if (ipa == nullptr) GTEST_SKIP() << "IPA Gothic is not installed (scripts/deps)";
    EXPECT_EQ(ipa->lcz0, C(0xC0220000));
    EXPECT_EQ(ipa->mask0, C(0xFFFF0000));
    ASSERT_NE(ipa->sizes, nullptr);
    EXPECT_EQ(ipa->sizes->size, -1);
    EXPECT_EQ(ipa->items[0].engine, &main_font_engine);
    // A trailing number is the family's default size; 0 is part of the name.
    wfont* sized = open_font("IPAGothic 120");
    ASSERT_NE(sized, nullptr);
    EXPECT_EQ(static_cast<v_font_family*>(sized->items[0].record)->default_size, 120);
    EXPECT_EQ(open_font("IPAGothic 0"), nullptr);
    EXPECT_EQ(open_font("No Such Family"), nullptr);
    wfont* deva = open_font("Noto Sans Devanagari");
    ASSERT_NE(deva, nullptr);
    EXPECT_EQ(deva->lcz0, C(0xE0003800));
    EXPECT_EQ(deva->lcz1, C(0xE0003900));
    wfont* dejavu = open_font("DejaVu Sans");
    ASSERT_NE(dejavu, nullptr);
    EXPECT_EQ(dejavu->lcz0, C(0xE0004A00));  // Latin coverage: Roman
  });
}

string_pic draw(wfont* font, int size, const std::vector<l_char>& codes) {
  string_pic pic{};
  get_string_pic_font(&pic, font, size, codes.data(), static_cast<int>(codes.size()), 7);
  return pic;
}

TEST(FontEngine, DrawsMacRomanAndMacJapaneseCodes) {
  in_runtime([] {
    wfont* ipa = open_font("IPAGothic");
    if (ipa == nullptr) GTEST_SKIP() << "IPA Gothic is not installed";
    // Mac Japanese: hiragana a (a two-byte code) and A (a one-byte code).
    string_pic pic = draw(ipa, 120, {C(0xC02282A0), C(0xC0220041)});
    EXPECT_EQ(pic.right - pic.left, 12 + 6);
    EXPECT_EQ(pic.top, -11);
    EXPECT_EQ(pic.bottom, 2);
    EXPECT_EQ(pic.value, 7);
    int ink = 0;
    for (int i = 0; i < pic.row_length * (pic.bottom - pic.top); ++i) ink += pic.pixels[i] < 128;
    EXPECT_GT(ink, 20);
    std::free(pic.pixels);
    // The same characters as Unicode codes draw the same picture width.
    wfont* dejavu = open_font("DejaVu Sans");
    ASSERT_NE(dejavu, nullptr);
    string_pic roman = draw(dejavu, 120, {C(0xE0004A41), C(0xE0004A42)});
    EXPECT_GT(roman.right, 10);
    EXPECT_LT(roman.right, 20);
    std::free(roman.pixels);
  });
}

// The sum of a picture's ink (255 less each coverage byte).
long ink_of(const string_pic& pic) {
  long ink = 0;
  for (int i = 0; i < pic.row_length * (pic.bottom - pic.top); ++i) ink += 255 - pic.pixels[i];
  return ink;
}

TEST(FontEngine, RunsDrawTheSameWhateverWasDrawnBefore) {
  in_runtime([] {
    wfont* ipa = open_font("IPAGothic");
    wfont* dejavu = open_font("DejaVu Sans");
    if (ipa == nullptr || dejavu == nullptr) GTEST_SKIP() << "fonts are not installed";
    // The same letters in two faces at two sizes, drawn in turn, twice:
    // a run drawn again is the same picture, whatever face and size came
    // between, and the larger size draws about four times the ink.
    struct run {
      wfont* font;
      int size;
      std::vector<l_char> codes;
    };
    const std::vector<run> runs = {{ipa, 120, {C(0xC0220051), C(0xC0220067)}},
                                   {ipa, 240, {C(0xC0220051), C(0xC0220067)}},
                                   {dejavu, 120, {C(0xE0004A51), C(0xE0004A67)}},
                                   {dejavu, 240, {C(0xE0004A51), C(0xE0004A67)}}};
    std::vector<std::vector<unsigned char>> first;
    std::vector<long> ink;
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < runs.size(); ++i) {
        string_pic pic = draw(runs[i].font, runs[i].size, runs[i].codes);
        ASSERT_NE(pic.pixels, nullptr);
        std::vector<unsigned char> bytes(pic.pixels, pic.pixels + pic.row_length * (pic.bottom - pic.top));
        if (round == 0) {
          first.push_back(bytes);
          ink.push_back(ink_of(pic));
        } else {
          EXPECT_EQ(bytes, first[i]) << "run " << i;
        }
        std::free(pic.pixels);
      }
    }
    for (std::size_t i = 0; i < runs.size(); i += 2) {
      EXPECT_GT(ink[i + 1], 3 * ink[i]) << "run " << i;
      EXPECT_LT(ink[i + 1], 5 * ink[i]) << "run " << i;
    }
    EXPECT_NE(first[0], first[2]);  // two faces, two pictures
  });
}

TEST(FontEngine, QuarterTurnOfThreeByTwo) {
  unsigned char src[6] = {1, 2, 3, 4, 5, 6};  // rows 1 2 3 / 4 5 6
  string_pic s{0, -1, 3, 1, 3, 9, src};
  string_pic d{};
  unsigned char* out = pic_rotate_90(&d, &s);
  EXPECT_EQ(d.left, -1);
  EXPECT_EQ(d.top, 0);
  EXPECT_EQ(d.right, 1);
  EXPECT_EQ(d.bottom, 3);
  EXPECT_EQ(d.right - d.left, 2);
  EXPECT_EQ(d.bottom - d.top, 3);
  // Rows of two: the right column is the source's top row.
  EXPECT_EQ(std::vector<unsigned char>(out, out + 6), (std::vector<unsigned char>{4, 1, 5, 2, 6, 3}));
  std::free(out);
}

TEST(FontEngine, StylePicksTheNamedFontForEachScript) {
  in_runtime([] {
    if (open_font("IPAGothic") == nullptr) GTEST_SKIP() << "fonts are not installed";
    auto entry = [](const char* name) {
      std::vector<l_char> n(name, name + std::strlen(name));
      n.push_back(0);
      return font_pri_name{ll_copy_str(n.data()), LC_NONE, LC_NONE, -1, -1, WS_NEARLY};
    };
    font_pri_name ja[] = {entry("DejaVu Sans"), entry("IPAGothic"), entry("Noto Sans Devanagari"), {}};
    const l_char name[] = {'m', 'i', 'x', 0};
    lc_writing_style* ws = new_ws(name, nullptr, ja, nullptr, nullptr, nullptr);
    const ws_cond cond = {WS_PICTURE_ENGINES, nullptr, nullptr};
    const std::vector<l_char> text = L(U"あいAB\u0915\u093F");
    lcf* out = ws_convert(ws, &cond, 120, text.data(), 6, 0);
    std::vector<std::string> fonts;
    for (lcf* p = out; p->code != 0; ++p) {
      std::string f;
      for (l_char* c = p->font->name; *c != 0; ++c) f += static_cast<char>(*c);
      fonts.push_back(f);
    }
    EXPECT_EQ(fonts, (std::vector<std::string>{"IPAGothic", "IPAGothic", "DejaVu Sans", "DejaVu Sans",
                                               "Noto Sans Devanagari", "Noto Sans Devanagari"}));
    EXPECT_EQ(out[0].code, C(0xC02282A0));
    EXPECT_EQ(out[2].code, C(0xE0004A41));
    EXPECT_EQ(static_cast<std::uint32_t>(out[4].code) >> 8, 0xE00038u);
    d_f_ree(out);
  });
}

}  // namespace
