// Tagged text into pictures: the map labels' entry, colours, breaks,
// centring, links, numbers, and content that does not read.
#include "tests/text/text_support.h"

#include "lang/values/value.h"
#include "runtime/charcode/code_manager.h"
#include "text/html/tr_html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace text_test;

namespace {

const l_char* L(const char* t) { return _l_string_2(&ascii_cm, t); }

// The head of a tagged list: the bare symbol, or the symbol with one attribute. A value is needed
// whenever attr is given, since both go through L.
qn_sexp* tag(const char* name, const char* attr = nullptr, const char* value = nullptr) {
  qn_sexp* s = n_get_symbol(name);
  return attr != nullptr ? replace_attribute(s, L(attr), L(value)) : s;
}

// Distinct top edges of the pieces: one per horizontal line.
std::set<int> line_tops(const sp_string_pic& pic) {
  // Pieces that share a y0 fall together in the set, so its size is the number of lines that have
  // pieces.
  std::set<int> tops;
  for (string_pic_piece* p = pic.pieces; p != nullptr; p = p->next) tops.insert(p->y0);
  return tops;
}

// Checks every pixel of every piece, and sorts the pieces into first and second line by their top
// edge.
TEST(OnMapLabels, BreakAndColourGiveTwoLinesTheSecondRed) {
  in_engine([] {
    qn_sexp* content = List(n_get_string("abc"), List(tag("BR"), kListEnd),
                            List(tag("FONT", "COLOR", "#ff0000"), n_get_string("def"), kListEnd), kListEnd);
    sp_string_pic pic;
    ASSERT_EQ(get_onmap_string_pic(&pic, default_style(), content), 0);
    ASSERT_NE(pic.pieces, nullptr);
    const std::set<int> tops = line_tops(pic);
    ASSERT_EQ(tops.size(), 2u);
    // The set is ordered and y grows downwards, so the last entry is the lower line.
    const int second = *tops.rbegin();
    int red_pieces = 0, black_pieces = 0;
    for (string_pic_piece* p = pic.pieces; p != nullptr; p = p->next) {
      const int n = (p->x1 - p->x0) * (p->y1 - p->y0);
      std::set<std::uint32_t> inks;
      for (int i = 0; i < n; ++i) {
        // 0x40000000 counts as no ink here; whatever else is found in the piece is a text colour.
        if (p->colours[i] != 0x40000000u) inks.insert(p->colours[i]);
      }
      // Exactly one ink per piece: a blank piece fails with none, and a piece with shades or mixed
      // colours fails with more.
      ASSERT_EQ(inks.size(), 1u);
      if (p->y0 == second) {
        // Red ff is 255, and 255 * 4 = 1020 = 0x3fc, held in the lowest bits.
        EXPECT_EQ(*inks.begin(), 0x3fcu);
        ++red_pieces;
      } else {
        EXPECT_EQ(*inks.begin(), 0u);
        ++black_pieces;
      }
    }
    EXPECT_GE(red_pieces, 1);
    EXPECT_GE(black_pieces, 1);
    sp_free_pieces(&pic);
  });
}

// Null content, an empty string and a list holding only an empty string are all a success with
// nothing to draw, not an error. There is nothing to free afterwards.
TEST(OnMapLabels, EmptyContentGivesNoPieces) {
  in_engine([] {
    for (qn_sexp* content : {static_cast<qn_sexp*>(nullptr), n_get_string(""), List(n_get_string(""), kListEnd)}) {
      sp_string_pic pic;
      ASSERT_EQ(get_onmap_string_pic(&pic, default_style(), content), 0);
      EXPECT_EQ(pic.pieces, nullptr);
      EXPECT_EQ(pic.x1, -1);
    }
  });
}

TEST(OnMapLabels, LinkIsUnderlinedAndCarriesItsTarget) {
  in_engine([] {
    qn_sexp* content = List(List(tag("A", "HREF", "http://x/y"), n_get_string("go"), kListEnd), kListEnd);
    sp_string_pic pic;
    ASSERT_EQ(get_onmap_string_pic(&pic, default_style(), content), 0);
    ASSERT_NE(pic.pieces, nullptr);
    string_pic_piece* p = pic.pieces;
    // Masked with the flag itself, so other flags on the piece do not disturb the test.
    EXPECT_EQ(p->flags & SP_PIECE_LINK, SP_PIECE_LINK);
    ASSERT_NE(p->link, nullptr);
    EXPECT_EQ(l_strcmp(p->link, L("http://x/y")), 0);
    const int w = p->x1 - p->x0, h = p->y1 - p->y0;
    // Row h - 1 is the bottom row of the piece and starts at (h - 1) * w. Every pixel in it has to
    // be ink 0, so a gap in the underline fails at its x.
    for (int x = 0; x < w; ++x) EXPECT_EQ(p->colours[(h - 1) * w + x], 0u) << x;
    sp_free_pieces(&pic);
  });
}

TEST(TaggedText, NumbersCentreAndUnknownTags) {
  in_engine([] {
    struct row {
      qn_sexp* content;
      std::vector<std::string> lines;
    };
    // Expected lines show "|\\n" where a break ends a line. CENTER starts a line of its own after
    // "abc", yet adds no second break when BR has just made one. An unknown tag ends the reading:
    // its own text and the "z" after it are both lost, while "abc" stays. The floating value is
    // written with six decimals.
    const std::vector<row> rows = {
        {List(n_get_integer(12, nullptr), kListEnd), {"12"}},
        {List(get_floating(1.5, nullptr), kListEnd), {"1.500000"}},
        {List(n_get_string("abc"), List(tag("CENTER"), n_get_string("x"), kListEnd), kListEnd), {"abc|\\n", "x"}},
        {List(n_get_string("a"), List(tag("BR"), kListEnd), List(tag("CENTER"), n_get_string("x"), kListEnd), kListEnd),
         {"a|\\n", "x"}},
        {List(n_get_string("abc"), List(tag("NOSUCHTAG"), n_get_string("x"), kListEnd), n_get_string("z"), kListEnd),
         {"abc"}},
        {List(n_get_string("a"), List(tag("BR"), kListEnd), n_get_string("b"), kListEnd), {"a|\\n", "b"}},
    };
    for (const row& r : rows) {
      tr_html_context c{};
      c.ops = &string_pic_op;
      _tr_set_default_lattr(&c.box.lattr);
      // With both limits off, no line breaks for lack of room, so every break in the result comes
      // from the tags.
      c.box.max_line = -1;
      c.box.max_doc = -1;
      c.tag_env = html_env;
      c.style = default_style();
      c.size = 160;
      tr_html(&c, r.content, 3);
      // The lines are read only once the layout has settled, and before tr_close_html ends the
      // context that holds the sequence.
      tr_wait_stable_sequence(c.sequence);
      EXPECT_EQ(lines_of(c.sequence), r.lines);
      tr_close_html(&c);
    }
  });
}

// The left edge of the pieces on each line, top to bottom.
std::vector<int> line_starts(const sp_string_pic& pic) {
  // Keyed by top edge, so the map's own order gives the lines from top to bottom.
  std::map<int, int> starts;
  for (string_pic_piece* p = pic.pieces; p != nullptr; p = p->next) {
    auto it = starts.find(p->y0);
    // The lookup comes before starts[] adds the key. A new line therefore takes its first x0,
    // instead of a minimum against the 0 that a fresh entry holds.
    starts[p->y0] = it == starts.end() ? p->x0 : std::min(it->second, p->x0);
  }
  std::vector<int> out;
  for (auto& [y, x] : starts) out.push_back(x);
  return out;
}

TEST(TaggedText, CentreHoldsForItsOwnLinesOnly) {
  in_engine([] {
    tr_html_context c{};
    c.ops = &string_pic_op;
    _tr_set_default_lattr(&c.box.lattr);
    // Centring needs a limited width: in 300 pixels a short word starts well past 100, while text
    // at the left starts near 0.
    c.box.max_line = 300;
    c.box.max_doc = -1;
    c.tag_env = html_env;
    c.style = default_style();
    c.size = 160;
    tr_html(&c, List(n_get_string("abc"), List(tag("CENTER"), n_get_string("mid"), kListEnd), List(tag("BR"), kListEnd),
                     n_get_string("after"), kListEnd),
            3);
    tr_wait_stable_sequence(c.sequence);
    sp_string_pic pic;
    ASSERT_EQ(sp_get_sequence_pic(&pic, c.sequence), 0);
    const std::vector<int> starts = line_starts(pic);
    // Only lines with pieces are counted: "abc", "mid" and "after". An empty line between them
    // would not show here.
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_LT(starts[0], 3);
    EXPECT_GT(starts[1], 100) << "the centred line starts near the middle";
    EXPECT_LT(starts[2], 3) << "the line after the centred one starts at the left again";
    sp_free_pieces(&pic);
    tr_close_html(&c);
  });
}

TEST(TaggedText, ColourTextsReadAsFarAsTheyGo) {
  in_engine([] {
    struct row {
      const char* colour;
      std::uint32_t expected;
    };
    // The leading # may be left out, and text that is not hexadecimal gives 0. Each colour part is
    // its byte times 4 in a field of its own: red from bit 0, green from bit 10, blue from bit 20.
    for (const row& r : {row{"#ff0000", 0x3fcu}, row{"00ff00", 0x3fcu << 10}, row{"#0000ff", 0x3fcu << 20},
                         row{"#zz", 0u}}) {
      qn_sexp* content = List(List(tag("FONT", "COLOR", r.colour), n_get_string("d"), kListEnd), kListEnd);
      sp_string_pic pic;
      ASSERT_EQ(get_onmap_string_pic(&pic, default_style(), content), 0);
      ASSERT_NE(pic.pieces, nullptr) << r.colour;
      const string_pic_piece* p = pic.pieces;
      std::uint32_t ink = 0x40000000u;
      // Stops at the first inked pixel. A piece without ink leaves the start value in place, which
      // matches no expected colour.
      for (int i = 0; i < (p->x1 - p->x0) * (p->y1 - p->y0) && ink == 0x40000000u; ++i) ink = p->colours[i];
      EXPECT_EQ(ink, r.expected) << r.colour;
      sp_free_pieces(&pic);
    }
  });
}

}  // namespace

namespace {

TEST(BadInput, SizesHugeLabelsAndUnknownCodesEnd) {
  in_engine([] {
    // Sizes of 0, negative and 100,000 tenths: laid out, drawn at a size
    // kept within bounds, never taken for embedded objects.
    for (int size : {0, -1, -7, 100000}) {
      tr_sequence* s = sequence_with_box(300, -1);
      append(s, U"ab", size);
      tr_wait_stable_sequence(s);
      EXPECT_EQ(lines_of(s), (std::vector<std::string>{"ab"})) << size;
      sp_string_pic pic;
      EXPECT_EQ(sp_get_sequence_pic(&pic, s), 0) << size;
      // The same height bound is asked of every size, so it is the 100,000 case that shows the
      // drawn size is limited.
      EXPECT_LE(pic.y1 - pic.y0, 2000) << size;
      sp_free_pieces(&pic);
      tr_close_sequence(s);
    }
    // A 1 MB label: laid out on one line and refused as a picture.
    std::string big(1 << 20, 'x');
    // 1 << 20 is 1,048,576 characters with no break among them.
    sp_string_pic pic;
    EXPECT_EQ(get_onmap_string_pic(&pic, default_style(), List(n_get_string(big.c_str()), kListEnd)), -1);
    // A refused picture leaves no pieces, so pic can be used again below without being freed.
    EXPECT_EQ(pic.pieces, nullptr);
    // Codes outside every font: missing-glyph boxes.
    qn_sexp* odd = get_string(std::vector<l_char>{0x10FFFD, static_cast<l_char>(0xC0FF1234u), 0}.data());
    ASSERT_EQ(get_onmap_string_pic(&pic, default_style(), List(odd, kListEnd)), 0);
    EXPECT_NE(pic.pieces, nullptr);
    sp_free_pieces(&pic);
    // The list has to be empty once all the layouts above have ended, the refused label's
    // included.
    EXPECT_EQ(sq_list, nullptr);
  });
}

}  // namespace
