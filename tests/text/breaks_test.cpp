// One table of break cases laid out twice: on the fake back end (every
// character 10 wide) and through the picture back end (widths measured in
// the same characters), with the same lines expected from both.
#include "tests/text/fake_backend.h"
#include "tests/text/text_support.h"

#include "text/pic/sp_internal.h"

#include <gtest/gtest.h>

using namespace text_test;

namespace {

struct row {
  const char* what;
  std::u32string text;
  std::u32string spaces;    // the English space table
  std::u32string line_top;  // the Japanese line-top table
  int width;                // in characters of the text's first letter; -1 unlimited
  int max_lines;            // lines the box holds; -1 unlimited
  std::vector<std::string> lines;
};

const std::vector<row>& rows() {
  static const std::vector<row> table = {
      {"four four-letter words", U"aaaa aaaa aaaa aaaa", U" ", U"", 10, -1, {"aaaa aaaa", " aaaa aaaa"}},
      {"no spaces set", U"aaaa aaaa", U"", U"", 3, -1, {"aaaa aaaa"}},
      {"last word full at the line end", U"aa aaaaaa", U" ", U"", 7, -1, {"aa", " aaaaaa"}},
      {"word wider than the line", U"aa aaaaaaaaaaaa aa", U" ", U"", 5, -1, {"aa", " aaaaaaaaaaaa", " aa"}},
      {"Japanese breaks anywhere", U"\u3042\u3044\u3046\u3048", U"", U"", 3, -1, {"\u3042\u3044\u3046", "\u3048"}},
      {"full stop may not begin a line", U"\u3042\u3044\u3046\u3002", U"", U"\u3002", 3, -1,
       {"\u3042\u3044", "\u3046\u3002"}},
      {"a box of two lines drops the rest", U"a\nb\nc\nd", U"", U"", -1, 2, {"a|\\n", "b|\\n"}},
      {"one character per line", U"\u3042\u3044\u3046", U"", U"", 1, -1, {"\u3042", "\u3044", "\u3046"}},
      {"English then Japanese", U"ab\u3042\u3044", U"", U"", -1, -1, {"ab|\u3042\u3044"}},
      {"CR LF", U"a\r\nb", U"", U"", -1, -1, {"a|\\r", "\\n", "b"}},
  };
  return table;
}

enum class back_end { fake, fake_stop_only, picture };

int unit_of(bool fake, char32_t c) {
  if (fake) return kFakeAdvance;
  tr_char_element e{static_cast<std::uint32_t>(c), 160, default_style(), nullptr};
  wfont* font;
  int size;
  std::uint32_t code;
  sp_convert(&e, &font, &size, &code);
  return sp_char_advance(font, size, code);
}

void run_table(back_end which) {
  const bool fake = which != back_end::picture;
  in_engine([which, fake] {
    for (const row& r : rows()) {
      set_en_space(r.spaces);
      set_ja_line_top(r.line_top);
      const tr_op* ops = which == back_end::fake ? &fake_op : which == back_end::fake_stop_only ? &fake_stop_only_op
                                                                                                : &string_pic_op;
      tr_sequence* s = tr_new_sequence(ops, 3, nullptr);
      tr_box_param p{};
      _tr_set_default_lattr(&p.lattr);
      const int unit = unit_of(fake, r.text[0]);
      p.max_line = r.width < 0 ? -1 : r.width * unit + (fake ? 0 : unit / 2);
      // Line heights differ between the back ends: the limit lets
      // max_lines lines start inside the box.
      const int line = fake ? kFakeLineSize : 24;
      p.max_doc = r.max_lines < 0 ? -1 : (r.max_lines - 1) * line + line / 2;
      tr_new_box(s, nullptr, &p);
      append(s, r.text);
      tr_wait_stable_sequence(s);
      EXPECT_EQ(lines_of(s), r.lines) << r.what << " (back end " << static_cast<int>(which) << ")";
      tr_close_sequence(s);
    }
    set_en_space(U"");
    set_ja_line_top(U"");
  });
}

TEST(Breaks, OnTheFakeBackEnd) { run_table(back_end::fake); }
// A line found full only when it ends breaks at the last pushed position,
// and an unbreakable run still overflows on its own line.
TEST(Breaks, OnAFakeBackEndThatChecksOnlyAtTheLineEnd) { run_table(back_end::fake_stop_only); }
TEST(Breaks, ThroughThePictureBackEnd) { run_table(back_end::picture); }

}  // namespace
