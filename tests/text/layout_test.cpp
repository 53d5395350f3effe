// The layout pass through the picture back end: breaks of the language
// modules, areas, and that every layout ends.
#include "tests/text/text_support.h"

#include "text/pic/sp_internal.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace text_test;

namespace {

// Asks the picture back end for a character's width at size 160, so the limits in the tests are
// multiples of real widths and do not depend on the font's measures. The result fits lay only
// while append's default size is the same.
int advance(std::uint32_t code) {
  tr_char_element c{code, 160, default_style(), nullptr};
  wfont* font;
  int size;
  std::uint32_t fcode;
  sp_convert(&c, &font, &size, &fcode);
  return sp_char_advance(font, size, fcode);
}

// Lays text out in a sequence of its own and returns its lines, which are taken before the
// sequence is closed. A limit of -1 means unlimited.
std::vector<std::string> lay(const std::u32string& text, int max_line, int max_doc = -1) {
  tr_sequence* s = sequence_with_box(max_line, max_doc);
  append(s, text);
  tr_wait_stable_sequence(s);
  std::vector<std::string> lines = lines_of(s);
  tr_close_sequence(s);
  return lines;
}

TEST(Layout, EachLaidOutCharacterHasItsOwnConversion) {
  in_engine([] {
    set_en_space(U"");
    // Letters at several sizes in turn on one line (unlimited): each
    // laid-out character has the font, size and font code that converting
    // it alone gives.
    tr_sequence* s = sequence_with_box(-1, -1);
    // 160 and 240 each come back after another size, so a conversion wrongly kept from an earlier
    // run would give a font or size that differs from converting alone.
    for (int size : {160, 240, 160, 120, 240}) append(s, U"abcb", size);
    tr_wait_stable_sequence(s);
    ASSERT_EQ(lines_of(s).size(), 1u);
    struct converted {
      wfont* font;
      int size;
      std::uint32_t code;
      bool operator==(const converted&) const = default;
    };
    std::vector<converted> got, want;
    // Held for the whole walk, since the loop follows the sequence's own elements and positions.
    tr_lock(s);
    tr_box_line* bl = s->boxes.next->lines;
    for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) {
      const sp_element* d = sp_data(e);
      if (d == nullptr) continue;
      // One element may hold several characters: positions and codes run side by side, while font
      // and size are shared by the whole element.
      for (std::size_t i = 0; i < d->positions.size(); ++i) {
        const tr_char_element* c = tr_ptr_char(d->positions[i]);
        ASSERT_NE(c, nullptr);
        converted alone{};
        sp_convert(c, &alone.font, &alone.size, &alone.code);
        want.push_back(alone);
        got.push_back({d->font, d->font_size, d->codes[i]});
      }
    }
    tr_unlock(s);
    tr_close_sequence(s);
    // Five runs of four letters.
    ASSERT_EQ(got.size(), 20u);
    EXPECT_TRUE(got == want);
    // The codes of "a" and "b" must differ, or the comparison above would also pass if every
    // character had the same code.
    EXPECT_NE(want[0].code, want[1].code);
  });
}

TEST(Layout, AreasAndLineBreaks) {
  in_engine([] {
    set_en_space(U"");
    EXPECT_EQ(lay(U"abc def", -1), (std::vector<std::string>{"abc def"}));
    EXPECT_EQ(lay(U"ab\u3042\u3044", -1), (std::vector<std::string>{"ab|\u3042\u3044"})) << "English then Japanese";
    // A break is listed at the end of the line it closes, so the second of two breaks makes a line
    // holding nothing else.
    EXPECT_EQ(lay(U"a\n\nb", -1), (std::vector<std::string>{"a|\\n", "\\n", "b"})) << "two breaks in a row";
    EXPECT_EQ(lay(U"a\r\nb", -1), (std::vector<std::string>{"a|\\r", "\\n", "b"})) << "CR LF";
  });
}

TEST(Layout, EnglishBreaksAtSpacesBeforeTheSecondSpace) {
  in_engine([] {
    set_en_space(U" ");
    const int a = advance('a'), sp = advance(' ');
    ASSERT_GT(a, 0);
    // "aaaa aaaa" takes 8 letters and 1 space, and the third word no longer fits. The line breaks
    // before the space, which moves down with the word; " aaaa aaaa" then fills the limit exactly.
    EXPECT_EQ(lay(U"aaaa aaaa aaaa aaaa", 8 * a + 2 * sp), (std::vector<std::string>{"aaaa aaaa", " aaaa aaaa"}));
    // The last word overflows only when the line ends.
    EXPECT_EQ(lay(U"aaaa aaaa aaaaaaaa", 9 * a + 1 * sp), (std::vector<std::string>{"aaaa aaaa", " aaaaaaaa"}));
    set_en_space(U"");
    // Without a break position the nine characters stay together and overflow a limit of three
    // letters.
    EXPECT_EQ(lay(U"aaaa aaaa", 3 * a), (std::vector<std::string>{"aaaa aaaa"})) << "no spaces set: no break";
  });
}

TEST(Layout, JapaneseLineTopRule) {
  in_engine([] {
    const int w = advance(0x3042);
    ASSERT_GT(w, 0);
    set_ja_line_top(U"");
    EXPECT_EQ(lay(U"\u3042\u3044\u3046\u3002", 3 * w), (std::vector<std::string>{"\u3042\u3044\u3046", "\u3002"}));
    set_ja_line_top(U"\u3002");
    // The full stop may not begin a line, so the character before it moves down too and the first
    // line keeps two of the three that fit.
    EXPECT_EQ(lay(U"\u3042\u3044\u3046\u3002", 3 * w), (std::vector<std::string>{"\u3042\u3044", "\u3046\u3002"}));
    set_ja_line_top(U"");
  });
}

TEST(Layout, EveryLayoutEnds) {
  in_engine([] {
    set_en_space(U" ");
    // Nothing fits in 1 pixel, yet each line takes one character. Without that the layout would
    // never move forward.
    EXPECT_EQ(lay(U"\u3042\u3044\u3046", 1), (std::vector<std::string>{"\u3042", "\u3044", "\u3046"}))
        << "a 1-pixel box";
    EXPECT_EQ(lay(U"ab cd", 1), (std::vector<std::string>{"ab", " cd"})) << "a 1-pixel box of words";
    const std::u32string word(5000, U'x');
    const std::vector<std::string> long_word = lay(word, 100);
    ASSERT_EQ(long_word.size(), 1u) << "an unbreakable run overflows on a line of its own";
    EXPECT_EQ(long_word[0].size(), 5000u);
    // The long run leaves the lines around it alone: "aaaa" stays above, and " b" starts afresh
    // below.
    EXPECT_EQ(lay(U"aaaa " + word + U" b", 100), (std::vector<std::string>{"aaaa", " " + std::string(5000, 'x'), " b"}));
    // A box of 30 pixels: the third line would start at 48 and is not laid.
    const std::vector<std::string> boxed = lay(U"a\nb\nc\nd\ne", -1, 30);
    EXPECT_EQ(boxed, (std::vector<std::string>{"a|\\n", "b|\\n"}));
  });
}

TEST(Layout, RightToLeftRunPlacesItsSecondElementLeftOfTheFirst) {
  in_engine([] {
    tr_ja_rules rules{8, nullptr, nullptr};
    // The rules are changed under the system lock, and before the sequence is made, so that its
    // layout sees the new direction.
    tr_system_lock();
    ja_render.setup(&ja_render, 1, &rules);
    tr_system_unlock();
    tr_sequence* s = sequence_with_box(-1, -1);
    append(s, U"\u3042\u3044");
    tr_wait_stable_sequence(s);
    tr_lock(s);
    tr_box_line* bl = s->boxes.next->lines;
    ASSERT_NE(bl, nullptr);
    tr_lang_line* ll = bl->lines;
    EXPECT_EQ(ll->direction, TR_DIR_H_RTOL);
    // next_in_line follows the order of the text, while the ring runs from left to right. In a
    // right-to-left run the two disagree, so the second character heads the ring.
    tr_element* first = ll->first_el;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next_in_line, nullptr) << "one element per character when right-to-left";
    EXPECT_EQ(bl->ring.next, first->next_in_line) << "the second sits left of the first in the ring";
    EXPECT_LT(sp_data(first->next_in_line)->x_offset, sp_data(first)->x_offset);
    tr_unlock(s);
    tr_close_sequence(s);
    set_ja_line_top(U"");
  });
}

}  // namespace
