// Box lines and the picture back end's line metrics on elements of fixed
// advances: box limits, justification, centring and box full.
#include "tests/text/text_support.h"

#include "text/pic/sp_internal.h"

#include <gtest/gtest.h>

using namespace text_test;

namespace {

// A box line of n elements of the given advance in a fresh sequence.
struct fixture {
  tr_sequence* s;
  tr_box_line* bl;
  std::vector<tr_element*> elements;
};

// The sequence stays locked from here until close(), so each fixture needs its close(). The
// elements carry no text: each picture is filled in by hand from x 0 to advance, so the line's
// width is simply n * advance.
fixture make_line(int max_line, int n, int advance, std::uint8_t alignment) {
  fixture f{sequence_with_box(max_line, -1), nullptr, {}};
  tr_lock(f.s);
  tr_box* box = f.s->boxes.next;
  f.bl = _tr_new_box_line(f.s, box, nullptr, TR_BL_START, 0);
  f.bl->lattr.alignment = alignment;
  tr_lang_area* area = _tr_new_lang_area(f.s, &en_render, nullptr);
  tr_lang_line* ll = _tr_new_lang_line(f.s, f.bl, area, nullptr, TR_LL_FIRST, tr_ptr{nullptr, 0});
  ll->direction = TR_DIR_H_LTOR;
  for (int i = 0; i < n; ++i) {
    tr_result r;
    tr_element* e;
    _tr_new_element(&r, &e, f.s, ll);
    auto* d = new sp_element{};
    d->drawn = true;
    d->codes = {'x'};
    d->pic = {0, -10, advance, 2, static_cast<std::int16_t>(advance), nullptr};
    e->data = d;
    f.elements.push_back(e);
  }
  return f;
}

// Undoes make_line in reverse order. The box lines go while the lock is still held, and it is
// released before tr_close_sequence.
void close(fixture& f) {
  while (f.s->boxes.next->lines != nullptr) _tr_destroy_box_line(f.s, f.s->boxes.next->lines);
  f.s->unmapped = nullptr;
  tr_unlock(f.s);
  tr_close_sequence(f.s);
}

std::vector<int> x_offsets(const fixture& f) {
  std::vector<int> xs;
  for (tr_element* e : f.elements) xs.push_back(sp_data(e)->x_offset);
  return xs;
}

TEST(LineMetrics, AlignmentsAndJustification) {
  in_engine([] {
    struct row {
      std::uint8_t alignment;
      int max_line;
      int widest;
      bool line_end;
      std::vector<int> xs;
    };
    // Five elements of 12 make 60, which leaves 40 of 100. Line end puts all 40 in front, centring
    // puts half of it there, and spreading shares it over the four gaps, a step of 12 + 10 = 22.
    const std::vector<row> rows = {
        {TR_LINE_START, 100, 0, false, {0, 12, 24, 36, 48}},
        {TR_CAPITA_BASIS_ALL, 100, 0, false, {0, 22, 44, 66, 88}},  // gaps of 10: the last ends at 100
        {TR_CENTER, -1, 100, false, {20, 32, 44, 56, 68}},          // unlimited box, widest line 100
        {TR_LINE_END, 100, 0, false, {40, 52, 64, 76, 88}},
        {TR_CAPITA_BASIS, 100, 0, false, {0, 22, 44, 66, 88}},
        {TR_CAPITA_BASIS, 100, 0, true, {0, 12, 24, 36, 48}},  // a line ended by a break is not spread
    };
    for (const row& r : rows) {
      fixture f = make_line(r.max_line, 5, 12, r.alignment);
      // The unlimited box has no limit to centre within, so the widest line stands in for it. The
      // other rows have a limit of 100 and leave this at 0.
      sp_work_of(f.s)->widest = r.widest;
      // The field holds a direction code rather than a flag, with 0 for a line that no break
      // ended.
      static_cast<sp_box_line*>(f.bl->data)->line_end = r.line_end ? TR_DIR_H_LTOR : 0;
      sp_direction_metrics(f.s, f.bl);
      EXPECT_EQ(x_offsets(f), r.xs) << int(r.alignment) << (r.line_end ? " with line end" : "");
      close(f);
    }
  });
}

TEST(LineMetrics, LineCheckReportsAFullLine) {
  in_engine([] {
    fixture f = make_line(50, 5, 12, TR_LINE_START);
    tr_lang_line* ll = f.bl->lines;
    EXPECT_EQ(sp_line_width(f.bl), 60);
    // Elements after the current one go until the line fits.
    EXPECT_EQ(sp_line_check(f.s, ll, f.elements[1]), 0);
    // 60 is over the limit of 50, and taking off the last element leaves 4 * 12 = 48, which fits,
    // so the check returned 0.
    EXPECT_EQ(sp_line_width(f.bl), 48);
    // The check took the fifth element off the line, so its pointer must leave the fixture as
    // well.
    f.elements.resize(4);
    close(f);
    fixture g = make_line(10, 1, 12, TR_LINE_START);
    // 12 is over 10 and no later element is left to give up, so the line has to be reported full.
    EXPECT_EQ(sp_line_check(g.s, g.bl->lines, g.elements[0]), TR_LINE_FULL) << "the current element alone is too wide";
    close(g);
  });
}

TEST(BoxLines, DocumentDirectionLimit) {
  in_engine([] {
    tr_sequence* s = sequence_with_box(-1, 100);
    tr_lock(s);
    tr_box* box = s->boxes.next;
    tr_box_line* first = _tr_new_box_line(s, box, nullptr, TR_BL_END, 50);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(_tr_new_box_line(s, box, nullptr, TR_BL_END, 40), nullptr);
    EXPECT_EQ(_tr_new_box_line(s, box, nullptr, TR_BL_END, 20), nullptr) << "90 + 20 > 100";
    tr_box_line* zero = _tr_new_box_line(s, box, nullptr, TR_BL_END, 0);
    ASSERT_NE(zero, nullptr) << "size 0 still fits";
    // The offset is 50 + 40, which also shows that the refused line of 20 left nothing behind in
    // the box.
    EXPECT_EQ(zero->offset, 90);
    while (box->lines != nullptr) _tr_destroy_box_line(s, box->lines);
    tr_unlock(s);
    tr_close_sequence(s);
  });
}

TEST(BoxLines, ThirdLineOfABoxOf30GivesBoxFull) {
  in_engine([] {
    tr_sequence* s = sequence_with_box(-1, 30);
    tr_lock(s);
    tr_box* box = s->boxes.next;
    std::vector<tr_box_line*> lines;
    for (int i = 0; i < 3; ++i) {
      tr_box_line* bl = _tr_new_box_line(s, box, nullptr, TR_BL_END, 0);
      ASSERT_NE(bl, nullptr) << i;
      lines.push_back(bl);
    }
    // Sizes written by hand do not move the lines below, so the offsets have to be recomputed
    // before the height check can judge them.
    lines[0]->size = lines[1]->size = lines[2]->size = 24;
    _tr_recompute_offsets(box);
    EXPECT_EQ(lines[1]->offset, 24);
    EXPECT_EQ(lines[2]->offset, 48);
    // The line runs from 24 to 48, past the limit of 30. What counts is where a line starts, so it
    // is kept and the one starting at 48 goes.
    EXPECT_EQ(sp_box_height_check(s, lines[1]), 0) << "the second line starts at 24 and stays";
    EXPECT_EQ(box->lines->next->next, nullptr) << "the third, beyond the box, is taken back";
    tr_box_line* third = _tr_new_box_line(s, box, nullptr, TR_BL_END, 0);
    EXPECT_EQ(third, nullptr) << "no room for a line that would start at 48";
    // Laid out anyway (the limit set after it was made), the third line
    // itself reports box full.
    box->max_doc = -1;
    third = _tr_new_box_line(s, box, nullptr, TR_BL_END, 24);
    box->max_doc = 30;
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->offset, 48);
    // The same check returned 0 for a line that starts inside the box. Here the line asked about
    // starts at 48, beyond 30.
    EXPECT_EQ(sp_box_height_check(s, third), TR_BOX_FULL);
    while (box->lines != nullptr) _tr_destroy_box_line(s, box->lines);
    tr_unlock(s);
    tr_close_sequence(s);
  });
}

}  // namespace
