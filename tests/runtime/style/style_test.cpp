// Writing styles with a font engine of the test's own: fonts named after
// the script they serve, each at any size unless the test gives sizes.
#include "runtime/style/style.h"

#include "runtime/memory/d_alloc.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr l_char C(std::uint32_t c) { return static_cast<l_char>(c); }

std::vector<l_char> L(const std::u32string& s) {
  std::vector<l_char> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

struct test_font {
  std::uint32_t lcz0, lcz1;
  std::vector<int> sizes;  // empty: any size
};

// Fonts this engine has: the script's ranges, as the platform engine
// fills them in.
const std::map<std::string, test_font> kFonts = {
    {"Roman", {0xE0004A00, 0xDFFFFFFF, {}}},
    {"Roman2", {0xE0004A00, 0xDFFFFFFF, {}}},  // only the sharing test uses it
    {"Roman3", {0xE0004A00, 0xDFFFFFFF, {}}},  // only the tick test uses it
    {"Japan", {0xC0220000, 0xDFFFFFFF, {}}},
    {"Japan2", {0xC0220000, 0xDFFFFFFF, {}}},
    {"Deva", {0xE0003800, 0xE0003900, {}}},
    {"Sized", {0xE0004A00, 0xDFFFFFFF, {100, 150}}},
    {"Digits", {0xE0004A00, 0xDFFFFFFF, {}}},  // refuses all but "&cx;" and digits
};

std::string name_of(const l_char* l) {
  std::string s;
  for (; *l != 0; ++l) s += static_cast<char>(*l);
  return s;
}

int test_open(wfont* font, font_engine* engine) {
  auto it = kFonts.find(name_of(font->name));
  if (it == kFonts.end()) return -1;
  const test_font& f = it->second;
  font->lcz0 = C(f.lcz0);
  font->mask0 = (f.lcz0 >> 24) == 0xC0 ? C(0xFFFF0000) : C(0xFFFFFF00);
  font->lcz1 = C(f.lcz1);
  font->mask1 = f.lcz1 == 0xDFFFFFFF ? -1 : C(0xFFFFFF00);
  const std::uint32_t span = (f.lcz0 >> 24) == 0xC0 ? 0xFFFF : 0xFF;
  if (f.sizes.empty()) {
    _insert_lc_font_size_list(font, -1, C(f.lcz0), C(f.lcz0 + span));
    if (f.lcz1 != 0xDFFFFFFF) _insert_lc_font_size_list(font, -1, C(f.lcz1), C(f.lcz1 + 0xFF));
  } else {
    for (int s : f.sizes) _insert_lc_font_size_list(font, s, C(f.lcz0), C(f.lcz0 + span));
  }
  insert_font_work(font, engine, nullptr);
  return 0;
}

int test_check(wfont* font, int, l_char code) {
  if (name_of(font->name) != "Digits") return 0;
  const int c = code & 0xFF;
  return !(c == '&' || c == 'c' || c == 'x' || c == ';' || (c >= '0' && c <= '9'));
}

font_engine_type test_type = {"Test", test_open, nullptr, test_check};
font_engine test_engine = {nullptr, "test", &test_type, nullptr};

font_pri_name entry(const char* name, int method = WS_NEARLY) {
  std::vector<l_char> n(name, name + std::strlen(name));
  n.push_back(0);
  font_pri_name e{};
  e.name = ll_copy_str(n.data());
  e.lcz0 = LC_NONE;
  e.lcz1 = LC_NONE;
  e.mask0 = -1;
  e.mask1 = -1;
  e.method = method;
  return e;
}

// A list of fonts, ended by a null name.
std::vector<font_pri_name> fonts(std::initializer_list<const char*> names, int method = WS_NEARLY) {
  std::vector<font_pri_name> v;
  for (const char* n : names) v.push_back(entry(n, method));
  v.push_back(font_pri_name{});
  return v;
}

const font_pri_name* P(const std::vector<font_pri_name>& v) { return v.empty() ? nullptr : v.data(); }

const ws_cond kAny = {WS_ANY_FONT, nullptr, nullptr};

lc_writing_style* style(const char* name, const std::vector<font_pri_name>& def,
                        const std::vector<font_pri_name>& ja = {}, const std::vector<font_pri_name>& cn = {}) {
  return new_ws(L(std::u32string(name, name + std::strlen(name))).data(), P(def), P(ja), nullptr, P(cn), nullptr);
}

std::string font_name(const wfont* f) { return f == nullptr ? "(none)" : name_of(f->name); }

struct converted {
  std::vector<std::uint32_t> codes;
  std::vector<std::string> fonts;
};

converted convert(lc_writing_style* ws, const std::vector<l_char>& text, int size = 120) {
  lcf* out = ws_convert(ws, &kAny, size, text.data(), static_cast<int>(text.size()) - 1, 0);
  converted c;
  for (lcf* p = out; p->code != 0; ++p) {
    c.codes.push_back(static_cast<std::uint32_t>(p->code));
    c.fonts.push_back(font_name(p->font));
  }
  d_f_ree(out);
  return c;
}

void in_runtime(const std::function<void()>& body) {
  ASSERT_TRUE(keldar_test::RuntimeHarness::get().run_task([&] {
    static bool ready = false;
    if (!ready) {
      init_wct();
      insert_font_engine(&test_engine);
      ready = true;
    }
    set_ws_locale("ja");
    body();
  }));
}

TEST(WritingStyles, SizeMethods) {
  in_runtime([] {
    lc_writing_style* ws = style("sizes", fonts({"Sized"}));
    cws_font list[2] = {};
    (void)ws;
    wfont* sized = nullptr;
    for (wfont* f = wfont_list; f != nullptr; f = f->next) {
      if (font_name(f) == "Sized") sized = f;
    }
    // The font is made when a style is first resolved.
    convert(ws, L(U"A"));
    for (wfont* f = wfont_list; f != nullptr; f = f->next) {
      if (font_name(f) == "Sized") sized = f;
    }
    ASSERT_NE(sized, nullptr);
    struct c { int method, want; };
    for (const c& t : {c{WS_JUST, 0}, c{WS_NEARLY, 100}, c{WS_SMALL, 100}, c{WS_LARGE, 150}}) {
      lc_font_size* e = _get_lc_font_size_list(sized, t.method, 120);
      EXPECT_EQ(e == nullptr ? 0 : e->size, t.want) << t.method;
      list[0] = {sized, t.method};
      const lc_entry r = _search_ws_font(list, 'A', 120);
      EXPECT_EQ(r.size, t.want == 0 ? 0 : t.want);
      EXPECT_EQ(r.code, t.want == 0 ? LC_NONE : C(0xE0004A41));
    }
    EXPECT_EQ(_get_lc_font_size_list(sized, WS_JUST, 150)->size, 150);
    EXPECT_EQ(_get_lc_font_size_list(sized, WS_SMALL, 90), nullptr);
    EXPECT_EQ(_get_lc_font_size_list(sized, WS_LARGE, 200), nullptr);
    // A font of any size serves every method but the exact one.
    wfont* roman = nullptr;
    convert(style("roman", fonts({"Roman"})), L(U"A"));
    for (wfont* f = wfont_list; f != nullptr; f = f->next) {
      if (font_name(f) == "Roman") roman = f;
    }
    ASSERT_NE(roman, nullptr);
    for (int m : {WS_NEARLY, WS_SMALL, WS_LARGE}) {
      list[0] = {roman, m};
      EXPECT_EQ(_search_ws_font(list, 'A', 120).size, 120) << m;
    }
    list[0] = {roman, WS_JUST};
    EXPECT_EQ(_search_ws_font(list, 'A', 120).code, LC_NONE);
  });
}

TEST(WritingStyles, LocaleListFallsBackToTheDefault) {
  in_runtime([] {
    lc_writing_style* no_ja = style("no-ja", fonts({"Japan"}));
    EXPECT_EQ(convert(no_ja, L(U"あ")).fonts, std::vector<std::string>{"Japan"});
    lc_writing_style* with_ja = style("with-ja", fonts({"Japan"}), fonts({"Japan2"}));
    EXPECT_EQ(convert(with_ja, L(U"あ")).fonts, std::vector<std::string>{"Japan2"});
    set_ws_locale("fr");  // no list of its own: the default list
    EXPECT_EQ(convert(style("with-ja-fr", fonts({"Japan"}), fonts({"Japan2"})), L(U"あ")).fonts,
              std::vector<std::string>{"Japan"});
  });
}

TEST(WritingStyles, SimplifiedChineseBlockUsesOnlyItsList) {
  in_runtime([] {
    const std::vector<l_char> text = {C(0xC0083042), 0};
    // Without a "cn" list the default list is not asked: no font draws it,
    // and its escape text is drawn instead.
    converted c = convert(style("cn-none", fonts({"Japan"})), text);
    EXPECT_EQ(c.codes.size(), std::string("&cxc0083042;").size());
    EXPECT_EQ(c.fonts[0], "Japan");
    converted d = convert(style("cn", fonts({"Japan"}), {}, fonts({"Japan2"})), text);
    EXPECT_EQ(d.codes, std::vector<std::uint32_t>{0xC02282A0});
    EXPECT_EQ(d.fonts, std::vector<std::string>{"Japan2"});
  });
}

TEST(WritingStyles, ChildDrawsWhatTheParentCannot) {
  in_runtime([] {
    lc_writing_style* parent = style("parent", fonts({"Roman"}));
    lc_writing_style* child = style("child", fonts({"Deva"}));
    set_ws_child(parent, child);
    set_ws_child(child, parent);  // a loop of children is walked once
    converted c = convert(parent, L(U"A\u0915"));
    EXPECT_EQ(c.fonts, (std::vector<std::string>{"Roman", "Deva"}));
    EXPECT_EQ(c.codes[0], 0xE0004A41u);
    EXPECT_EQ(c.codes[1] >> 8, 0xE00038u);
  });
}

TEST(WritingStyles, MixedTextPicksTheNamedFontForEachRun) {
  in_runtime([] {
    lc_writing_style* ws = style("mixed", fonts({"Roman", "Japan", "Deva"}));
    converted c = convert(ws, L(U"あいABक\u0950"));
    EXPECT_EQ(c.fonts, (std::vector<std::string>{"Japan", "Japan", "Roman", "Roman", "Deva", "Deva", "Deva"}));
    // OM is drawn as the byte pair A1 E9 of Mac Devanagari.
    EXPECT_EQ(c.codes[5], 0xE00038A1u);
    EXPECT_EQ(c.codes[6], 0xE00038E9u);
    int size = 0;
    const std::vector<l_char> text = L(U"あいうA");
    EXPECT_EQ(font_name(lc_select_font(&size, text.data(), 4, ws, 120, &kAny, 0)), "Japan");
    EXPECT_EQ(size, 120);
    // Both fonts draw Latin letters: the tie goes to the earlier candidate.
    const std::vector<l_char> latin = L(U"ABC");
    EXPECT_EQ(font_name(lc_select_font(&size, latin.data(), 3, ws, 120, &kAny, 0)), "Roman");
    // The font that draws more of the text wins.
    const std::vector<l_char> mostly_kana = L(U"AB\u3042");
    EXPECT_EQ(font_name(lc_select_font(&size, mostly_kana.data(), 3, ws, 120, &kAny, 0)), "Japan");
    EXPECT_EQ(lc_select_font(&size, latin.data(), 3, nullptr, 120, &kAny, 0), nullptr);
  });
}

// A character no font draws becomes its escape text; a character of that
// text no font draws either stays as no character (it is not escaped in
// turn, which would never end).
TEST(WritingStyles, UnconvertibleCharacterBecomesItsEscapeText) {
  in_runtime([] {
    converted c = convert(style("roman-only", fonts({"Roman"})), {C(0xE0004A41), C(0xC0012422), 0});
    std::vector<std::uint32_t> want = {0xE0004A41};
    for (char ch : std::string("&cxc0012422;")) want.push_back(0xE0004A00u | static_cast<unsigned char>(ch));
    EXPECT_EQ(c.codes, want);
    converted d = convert(style("digits-only", fonts({"Digits"})), {C(0xE0004A41), 0});
    EXPECT_EQ(d.codes.size(), std::string("&cxe0004a41;").size());
    EXPECT_EQ(d.codes[0], 0xE0004A26u);                  // '&'
    EXPECT_EQ(d.codes[8], 0xDFFFFFFFu);                  // 'a' cannot be drawn
    EXPECT_EQ(d.fonts[8], "(none)");
  });
}

TEST(WritingStyles, IdenticalTablesAreSharedAfterTheTick) {
  in_runtime([] {
    tick_lc_table();  // settle the tables of earlier tests
    lc_writing_style* a = style("share-a", fonts({"Roman2"}));
    lc_writing_style* b = style("share-b", fonts({"Roman2"}));
    const std::vector<l_char> z = {C(0xE0004A5A), 0};
    convert(a, z);
    convert(b, z);
    auto page_table = [](lc_writing_style* ws) { return ws->variants->tables->pages->table; };
    lc_table* ta = page_table(a);
    lc_table* tb = page_table(b);
    EXPECT_NE(ta, tb);
    EXPECT_TRUE(tb->is_new);
    tick_lc_table();
    EXPECT_EQ(page_table(a), page_table(b));
    EXPECT_EQ(page_table(a), ta);  // the older table is the model
    EXPECT_EQ(ta->refs, 2);
    EXPECT_FALSE(ta->is_new);
    int count = 0;
    for (lc_table* t = lc_table_list; t != nullptr; t = t->next) count += t == ta || t == tb;
    EXPECT_EQ(count, 1);
    // Conversions after sharing give what they gave before.
    EXPECT_EQ(convert(b, z).codes, std::vector<std::uint32_t>{0xE0004A5A});
  });
}

// The tables are shared by the tick that init_wct sets every 10 seconds.
TEST(WritingStyles, TheTenSecondTickSharesTables) {
  lc_writing_style* a = nullptr;
  lc_writing_style* b = nullptr;
  const std::vector<l_char> z = {C(0xE0004A5A), 0};
  auto page_table = [](lc_writing_style* ws) { return ws->variants->tables->pages->table; };
  in_runtime([&] {
    a = style("tick-a", fonts({"Roman3"}));
    b = style("tick-b", fonts({"Roman3"}));
    convert(a, z);
    convert(b, z);
    EXPECT_NE(page_table(a), page_table(b));
  });
  keldar_test::RuntimeHarness::get().run_for(keldar_test::seconds(11));
  in_runtime([&] { EXPECT_EQ(page_table(a), page_table(b)); });
}

}  // namespace
