// Line widths and the line check, height metrics, the box height check
// and the line-direction metrics (alignment and justification).
#include "runtime/system/panic.h"
#include "text/layout/tr_layout.h"
#include "text/pic/sp_internal.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

// An element has its width in one of two places: in the picture once drawn, in the estimate
// before. Elements of another kind or without data take no room.
std::int32_t advance_of(tr_element* e) {
  const sp_element* d = sp_data(e);
  if (e->kind != 0 || d == nullptr) return 0;
  return d->drawn ? d->pic.advance : d->estimate;
}

bool ordinary(tr_element* e) { return e->kind == 0; }
// True for a drawn element with characters even if its coverage is null, as when the drawing
// budget is used up; such an element still takes part in the metrics.
bool has_picture(tr_element* e) { return e->kind == 0 && sp_data(e) != nullptr && sp_data(e)->drawn && !sp_data(e)->codes.empty(); }

}  // namespace

std::int32_t sp_line_width(tr_box_line* bl) {
  std::int32_t w = 0;
  for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) w += advance_of(e);
  return w;
}

// Makes room for e by giving up what follows it: first the later language lines, from the last one
// backwards, then the elements behind e in the current line. The width is measured again after
// each removal, so no more goes than necessary.
std::int32_t sp_line_check(tr_sequence* s, tr_lang_line* current, tr_element* e) {
  tr_box_line* bl = current->box_line;
  const std::int32_t m = bl->box->max_line;
  if (m < 0) return 0;
  while (sp_line_width(bl) > m) {
    tr_lang_line* last = nullptr;
    for (tr_lang_line* x = current->next; x != nullptr; x = x->next) last = x;
    if (last == nullptr) break;
    _tr_destroy_lang_line(s, last);
  }
  while (sp_line_width(bl) > m) {
    tr_element* last = current->first_el;
    while (last != nullptr && last->next_in_line != nullptr) last = last->next_in_line;
    // The element e is not destroyed, so the caller's pointer stays valid; when e alone is left at
    // the end and the line is still too wide, the line is full.
    if (last == nullptr || last == e) return TR_LINE_FULL;
    _tr_destroy_line_element(s, current, last);
  }
  return 0;
}

void sp_height_metrics(tr_sequence*, tr_box_line* bl) {
  // The pitch counts in tenths of the text's height, and 0 stands for 15, one and a half times.
  const std::int32_t p = bl->lattr.pitch != 0 ? bl->lattr.pitch : 15;
  if ((bl->lattr.direction & TR_DIR_VERTICAL) == 0) {
    std::int32_t ascent = 0, descent = 0;
    for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) {
      if (!has_picture(e)) continue;
      ascent = std::max(ascent, -sp_data(e)->pic.y0);
      descent = std::max(descent, sp_data(e)->pic.y1);
    }
    // With ascent 20, descent 5 and pitch 15 the baseline is 30 and the line size 37, as the
    // division drops the half.
    const std::int32_t base = p * ascent / 10;
    bl->baseline = static_cast<std::int16_t>(base);
    bl->size = static_cast<std::int16_t>(std::min<std::int32_t>(p * (ascent + descent) / 10, 32767));
    for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) {
      if (sp_data(e) != nullptr) sp_data(e)->y_offset = base;
    }
  } else {
    // Extents are gathered per font and size, so that all elements of one font and size share a
    // single x offset and stay on a common axis.
    std::map<std::pair<wfont*, int>, std::pair<int, int>> sides;
    for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) {
      if (!has_picture(e)) continue;
      auto& lr = sides[{sp_data(e)->font, sp_data(e)->font_size}];
      lr.first = std::max(lr.first, -sp_data(e)->pic.x0);
      lr.second = std::max(lr.second, sp_data(e)->pic.x1);
    }
    std::int32_t a = 0;
    for (auto& [k, lr] : sides) a = std::max(a, lr.first + lr.second);
    // With sides 8 and 7 and pitch 15, a is 15, half is 8, the baseline 12 and the size 22; the x
    // offset below becomes 7 - 7 - 12 = -12.
    const std::int32_t half = a - a / 2;
    const std::int32_t b = p * half / 10;
    bl->baseline = static_cast<std::int16_t>(b);
    bl->size = static_cast<std::int16_t>(std::min<std::int32_t>(p * a / 10, 32767));
    for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) {
      if (!has_picture(e)) continue;
      const auto& lr = sides[{sp_data(e)->font, sp_data(e)->font_size}];
      sp_data(e)->x_offset = (lr.first + lr.second) / 2 - lr.second - b;
    }
  }
  tr_box* box = bl->box;
  // Only this line's size changed: the offsets and positions before it stand.
  _tr_recompute_offsets_from(bl);
  const auto* origin = static_cast<sp_box*>(box->data);
  // The lines after this one move with its size, so their positions are set again too.
  for (tr_box_line* x = bl; x != nullptr; x = x->next) {
    auto* pos = static_cast<sp_box_line*>(x->data);
    const std::int32_t dir = x->lattr.direction;
    if ((dir & TR_DIR_VERTICAL) != 0) {
      // Columns of vertical right-to-left text advance leftwards.
      pos->x = origin->x + ((dir & TR_DIR_V_RTOL) != 0 ? -x->offset : x->offset);
      pos->y = origin->y;
    } else {
      pos->x = origin->x;
      pos->y = origin->y + x->offset;
    }
  }
}

std::int32_t sp_box_height_check(tr_sequence* s, tr_box_line* bl) {
  tr_box* box = bl->box;
  if (box->max_doc < 0) return 0;
  // Only a line's offset is tested, not its far edge: offset 90 with origin 10 and max_doc 100 is
  // not beyond.
  auto beyond = [&](tr_box_line* x) { return x->offset + box->origin > box->max_doc; };
  // Offsets grow along the box, so the first line beyond the limit is the
  // current one or one before it when the current one is beyond, else one
  // after it.
  if (beyond(bl)) {
    while (bl->next != nullptr) _tr_destroy_box_line(s, bl->next);
    return TR_BOX_FULL;
  }
  for (tr_box_line* x = bl->next; x != nullptr; x = x->next) {
    if (!beyond(x)) continue;
    // A later line starts beyond the box while the current one fits: it
    // and the lines after it go (their text is queued again).
    while (x != nullptr) {
      // Read before the line is destroyed, since x cannot be followed afterwards.
      tr_box_line* next = x->next;
      _tr_destroy_box_line(s, x);
      x = next;
    }
    return 0;
  }
  return 0;
}

void sp_direction_metrics(tr_sequence* s, tr_box_line* bl) {
  sp_work* w = sp_work_of(s);
  const std::int32_t width = sp_line_width(bl);
  std::int32_t n = 0;
  for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) n += ordinary(e) ? 1 : 0;
  w->widest = std::max(w->widest, width);
  // Without a limit the line is aligned to the widest line met so far in the sequence, itself
  // included.
  const std::int32_t limit = bl->box->max_line >= 0 ? bl->box->max_line : w->widest;
  const std::int32_t spare = std::max(0, limit - width);
  const std::int32_t dir = bl->lattr.direction;
  const bool forward = (dir & TR_DIR_FORWARD) != 0, reverse = (dir & TR_DIR_REVERSE) != 0;
  std::int32_t start = 0;
  double step = 0;
  const std::int16_t line_end = static_cast<sp_box_line*>(bl->data)->line_end;
  switch (bl->lattr.alignment) {
    case TR_CENTER: start = spare / 2; break;
    case TR_CAPITA_BASIS_ALL: step = n > 1 ? static_cast<double>(spare) / (n - 1) : 0; break;
    case TR_LINE_START:
    case TR_LINE_END: {
      if (!forward && !reverse) er_panic("sp_lr_line_metric");
      // The text begins at position 0 for a line start in forward direction or a line end in
      // reverse; the other two cases push it over by the whole spare room. If both direction bits
      // are set, forward decides.
      const bool at_start = (bl->lattr.alignment == TR_LINE_START) == forward;
      start = at_start ? 0 : spare;
      break;
    }
    case TR_CAPITA_BASIS:
      // A line marked through TR_CTL_LINE_END is not stretched; it sits at the side where its
      // direction begins.
      if (line_end != 0) {
        start = reverse ? spare : 0;
      } else {
        step = n > 1 ? static_cast<double>(spare) / (n - 1) : 0;
      }
      break;
    default: er_panic("sp_lr_line_metric");
  }
  const bool horizontal = (dir & TR_DIR_VERTICAL) == 0;
  std::int32_t pos = start;
  double sum = 0;
  std::int32_t given = 0;
  for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) {
    if (!has_picture(e)) continue;
    sp_element* d = sp_data(e);
    // Only the offset along the line is written; the one across it comes from sp_height_metrics.
    if (horizontal) d->x_offset = pos; else d->y_offset = pos;
    pos += d->pic.advance;
    sum += step;
    // Summing the fraction and handing out whole pixels spreads the rounding. Spare 10 over five
    // elements gives step 2.5 and gaps of 2, 3, 2, 3; the minimum keeps the step after the last
    // element from exceeding the spare room.
    const std::int32_t g = std::min(static_cast<std::int32_t>(sum) - given, spare - given);
    pos += g;
    given += g;
  }
}
