// Putting characters into elements, weight and line-end requests, drawing
// an element and taking characters back.
#include "runtime/font/font_engine.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "text/lang/tr_lang.h"
#include "text/layout/tr_layout.h"
#include "text/pic/sp_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

namespace {

// Widest run drawn as one picture; longer runs go on in a new element.
constexpr int kMaxRunPixels = 4096;
// Coverage one sequence may draw in all.
constexpr std::int64_t kMaxSequenceBytes = std::int64_t{64} << 20;

// Keyed by font, size and font code and shared by every sequence, so a character is drawn for
// measuring only the first time it is met, until the cache is emptied.
std::map<std::tuple<wfont*, int, std::uint32_t>, int> advance_cache;

// Sizes outside 10 to 10000 are pulled to the nearer bound: 5 becomes 10 and 20000 becomes 10000.
int clamp_size(int size) { return std::clamp(size, 10, 10000); }

}  // namespace

sp_work* sp_work_of(tr_sequence* s) { return static_cast<sp_work*>(s->work); }
sp_element* sp_data(tr_element* e) { return static_cast<sp_element*>(e->data); }

// The whole picture is reset, not just the coverage pointer, so releasing twice does no harm, and
// the rectangle and advance read as zero afterwards.
void sp_release_pic(sp_pic* p) {
  std::free(p->coverage);
  *p = {};
}

// Draws the character alone and takes the width of the resulting rectangle as its advance; the
// pixels are thrown away. A null font gives 0 and is not cached.
int sp_char_advance(wfont* font, int size, std::uint32_t code) {
  if (font == nullptr) return 0;
  const auto key = std::make_tuple(font, size, code);
  auto it = advance_cache.find(key);
  if (it != advance_cache.end()) return it->second;
  string_pic pic{};
  const l_char c = static_cast<l_char>(code);
  get_string_pic_font(&pic, font, size, &c, 1, 4);
  const int advance = pic.right - pic.left;
  std::free(pic.pixels);
  // Bounds the memory used: above 100000 entries everything goes at once, and later calls simply
  // measure again.
  if (advance_cache.size() > 100000) advance_cache.clear();
  advance_cache[key] = advance;
  return advance;
}

// All three outputs are set on every path. The character goes through its style first; an object
// code skips that step and so ends with the missing-glyph code. False means that even the fallback
// found no font, and then the font is null.
bool sp_convert(const tr_char_element* c, wfont** font, int* font_size, std::uint32_t* font_code) {
  auto* style = static_cast<lc_writing_style*>(c->style);
  const int size = clamp_size(c->size);
  const ws_cond cond{WS_PICTURE_ENGINES, nullptr, nullptr};
  *font = nullptr;
  *font_size = size;
  *font_code = static_cast<std::uint32_t>(LC_NONE);
  if (c->code != TR_OBJECT_CODE) {
    const l_char code = static_cast<l_char>(c->code);
    lcf* r = ws_convert(style, &cond, size, &code, 1, 0);
    if (r != nullptr) {
      if (r[0].font != nullptr) {
        *font = r[0].font;
        *font_size = r[0].value;
        *font_code = static_cast<std::uint32_t>(r[0].code);
      }
      d_f_ree(r);
    }
  }
  if (*font == nullptr) {
    // No font of the style covers the character (or it is the converters'
    // unconvertible code): the missing-glyph box of the style's font.
    const l_char q = '?';
    // Only the font and size of this conversion are used; the code stays LC_NONE, so no question
    // mark is drawn.
    lcf* r = ws_convert(style, &cond, size, &q, 1, 0);
    if (r != nullptr) {
      *font = r[0].font;
      if (r[0].font != nullptr) *font_size = r[0].value;
      d_f_ree(r);
    }
    *font_code = static_cast<std::uint32_t>(LC_NONE);
  }
  return *font != nullptr;
}

// Replaces the element's picture with a fresh one of all its codes. The element counts as drawn
// even when there is nothing to draw, and from then on its width is read from the picture instead
// of the estimate.
void sp_draw(tr_sequence* s, tr_element* e) {
  sp_work* w = sp_work_of(s);
  sp_element* d = sp_data(e);
  sp_release_pic(&d->pic);
  d->drawn = true;
  if (d->codes.empty() || d->font == nullptr) return;
  // The budget is tested before drawing, so the picture that crosses it is still made whole. Later
  // elements get an inverted rectangle without coverage, but keep their estimated advance, capped
  // to fit 16 bits, so the line still has a width.
  if (w->drawn_bytes > kMaxSequenceBytes) {
    d->pic.advance = static_cast<std::int16_t>(std::min(d->estimate, 32767));
    d->pic.x1 = d->pic.y1 = -1;
    return;
  }
  std::vector<l_char> codes(d->codes.begin(), d->codes.end());
  string_pic pic{};
  get_string_pic_font(&pic, d->font, d->font_size, codes.data(), static_cast<int>(codes.size()), d->ll_dir);
  const int w0 = pic.right - pic.left;
  const int h0 = pic.bottom - pic.top;
  // The advance stays w0, the run's length before the turn, because the turned run advances along
  // its old width. The unturned pixels are freed here and the turned ones take their place in pic,
  // so the code below handles both cases alike.
  if (w->rotated) {
    string_pic turned{};
    unsigned char* pixels = pic_rotate_90(&turned, &pic);
    std::free(pic.pixels);
    turned.pixels = pixels;
    d->pic = {turned.left, turned.top, turned.right, turned.bottom, static_cast<std::int16_t>(w0), nullptr};
    pic = turned;
  } else if ((w->orient & TR_DIR_VERTICAL) != 0) {
    // An upright character in a vertical line is centred on the column's axis and advances by its
    // height. A width of 15 gives x from -8 to 7.
    d->pic = {-(w0 - w0 / 2), 0, w0 / 2, h0, static_cast<std::int16_t>(h0), nullptr};
  } else {
    d->pic = {pic.left, pic.top, pic.right, pic.bottom, static_cast<std::int16_t>(w0), nullptr};
  }
  const int pw = d->pic.x1 - d->pic.x0, ph = d->pic.y1 - d->pic.y0;
  if (pw > 0 && ph > 0 && pic.pixels != nullptr) {
    if (pic.row_length == pw) {
      // Rows without padding are the element's coverage as they are.
      d->pic.coverage = pic.pixels;
      // The element owns the buffer now; without this the free at the end would release it too.
      pic.pixels = nullptr;
    } else {
      d->pic.coverage = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(pw) * ph));
      for (int y = 0; y < ph; ++y) std::memcpy(d->pic.coverage + y * pw, pic.pixels + y * pic.row_length, pw);
    }
    // Drawing an element again is charged again, since releasing a picture gives nothing back to
    // the budget.
    w->drawn_bytes += static_cast<std::int64_t>(pw) * ph;
  }
  std::free(pic.pixels);
}

void sp_clear_element(sp_element* d) {
  sp_release_pic(&d->pic);
  _tr_free_attr(d->attrs);
  sp_work* owner = d->owner;
  *d = sp_element{};
  // The owner survives the reset because sp_unmapping_element finds the work area, and its current
  // element, through it.
  d->owner = owner;
}

// Finishing an element: draw it and check the line.
void sp_flush_element(tr_result* r, tr_sequence* s, tr_element* e) {
  *r = {0, 0};
  if (e == nullptr) er_panic("sp_flush_element");
  sp_element* d = sp_data(e);
  if (e->kind != 0 || d == nullptr) return;
  sp_work* w = sp_work_of(s);
  if (!d->codes.empty()) {
    sp_draw(s, e);
    d->ll_dir = static_cast<std::int16_t>(w->info.ll->direction);
    d->bl_dir = static_cast<std::int16_t>(w->info.bl->lattr.direction);
  }
  // The picture's advance now stands for the run, so the estimate must not linger for characters
  // added later.
  d->estimate = 0;
  // The check can destroy later language lines of the box line and elements behind this one, but
  // not this element itself.
  r->code = sp_line_check(s, w->info.ll, e);
}

// Appends a new element to the language line and makes it current. On failure it returns -1,
// leaves the error in r and keeps the old current element.
static int place(tr_result* r, tr_sequence* s, tr_char_info* ci) {
  sp_work* w = sp_work_of(s);
  tr_element* e = nullptr;
  _tr_new_element(r, &e, s, ci->ll);
  if (r->code != 0) return -1;
  auto* d = new sp_element{};
  d->owner = w;
  e->data = d;
  w->cur = e;
  return 0;
}

// sp_convert through the current language line's conversions.
static void convert_in_line(sp_work* w, const tr_char_element* c, wfont** font, int* font_size,
                            std::uint32_t* font_code) {
  constexpr std::size_t kMaxConversions = 256;
  // Entries hold only for one language line, since sp_start_lang_line_op empties the list. Styles
  // are compared by pointer, and failed conversions are remembered as well.
  for (const sp_conversion& k : w->conversions) {
    if (k.code == c->code && k.style == c->style && k.size == c->size) {
      *font = k.font, *font_size = k.font_size, *font_code = k.font_code;
      return;
    }
  }
  sp_convert(c, font, font_size, font_code);
  if (w->conversions.size() >= kMaxConversions) w->conversions.clear();
  w->conversions.push_back({c->style, c->size, c->code, *font, *font_size, *font_code});
}

static void sp_put_box_line(tr_result* r, tr_sequence* s, tr_char_info* ci, tr_char_buf* buf, std::int32_t index,
                            tr_char_element* c) {
  *r = {0, 0};
  sp_work* w = sp_work_of(s);
  if (w->cur == nullptr && place(r, s, ci) != 0) return;
  wfont* font;
  int font_size;
  std::uint32_t font_code;
  convert_in_line(w, c, &font, &font_size, &font_code);
  // Only mode 1 gathers runs and needs advances before drawing. In the other mode each character
  // has an element of its own.
  const int advance = w->mode == 1 ? sp_char_advance(font, font_size, font_code) : 0;
  sp_element* d = sp_data(w->cur);
  tr_result flushed{0, 0};
  // A run ends when font, size or attributes change, or when it would grow too wide: an estimate
  // of 4090 plus an advance of 10 exceeds 4096, so the character opens a new element.
  if (!d->codes.empty() && (d->font != font || d->font_size != font_size || _tr_cmp_attr(d->attrs, c->attrs) != 0 ||
                            w->mode != 1 || d->estimate + advance > kMaxRunPixels)) {
    sp_flush_element(&flushed, s, w->cur);
    if (place(r, s, ci) != 0) return;
    d = sp_data(w->cur);
  }
  if (d->codes.empty()) {
    d->font = font;
    d->font_size = font_size;
    _tr_free_attr(d->attrs);
    d->attrs = _tr_copy_attr(c->attrs);
  }
  d->codes.push_back(font_code);
  d->positions.push_back({buf, index});
  // A weight asked for after the previous character no longer stands at the end of the run.
  d->weight_after = 0;
  d->estimate += advance;
  d->drawn = false;
  // The result of the flush is held back until here so that the new character is stored with its
  // position even when the line is full; sp_pop_box_line can then find it.
  if (flushed.code != 0) {
    *r = flushed;
    return;
  }
  // A run is drawn only when it ends; its width so far is the sum of its
  // characters' advances, so a line full shows at the character that
  // overflows rather than after the whole run.
  tr_box* box = w->info.box;
  // A negative max_line means no limit. Outside mode 1 the new character still counts as 0 here,
  // so its overflow shows only once it is flushed.
  if (box->max_line >= 0 && sp_line_width(w->info.bl) > box->max_line) *r = {TR_LINE_FULL, 0};
}

static void sp_lang_line_ctl(tr_result* r, tr_sequence* s, tr_char_info* ci, const tr_ll_ctl* ctl) {
  *r = {0, 0};
  sp_work* w = sp_work_of(s);
  if (ctl->op == TR_CTL_LINE_END) {
    static_cast<sp_box_line*>(ci->bl->data)->line_end = static_cast<std::int16_t>(ctl->direction);
    return;
  }
  if (ctl->op != TR_CTL_WEIGHT) er_panic("sp_lang_line_ctl");
  if (w->cur == nullptr && place(r, s, ci) != 0) return;
  sp_element* d = sp_data(w->cur);
  // An element without characters takes the weight in front, otherwise behind. The larger request
  // wins: 2 followed by 1 stays 2.
  if (d->codes.empty()) {
    d->weight_before = static_cast<std::int8_t>(std::max<int>(d->weight_before, ctl->value));
  } else {
    d->weight_after = static_cast<std::int8_t>(std::max<int>(d->weight_after, ctl->value));
  }
  // A weight of 2 behind a character closes the element at once, so the next character starts a
  // new one. The flush may report a full line through r.
  if (d->weight_after == 2) {
    sp_flush_element(r, s, w->cur);
    w->cur = nullptr;
  }
}

// Takes back the character at the given position and everything after it in the language line,
// then reports whether the box line is still too wide.
static void sp_pop_box_line(tr_result* r, tr_sequence* s, tr_char_info*, tr_char_buf* buf, std::int32_t index) {
  *r = {0, 0};
  sp_work* w = sp_work_of(s);
  tr_lang_line* ll = w->info.ll;
  const tr_ptr at{buf, index};
  tr_element* hit = nullptr;
  std::size_t cut = 0;
  for (tr_element* e = ll->first_el; e != nullptr && hit == nullptr; e = e->next_in_line) {
    sp_element* d = sp_data(e);
    if (d == nullptr) continue;
    for (std::size_t i = 0; i < d->positions.size(); ++i) {
      // The first position at or after the requested one is the cut, so the position itself need
      // not be present. With indexes 4, 5, 6 in one buffer and 5 requested, only 4 stays.
      if (tr_ptr_cmp(d->positions[i], at) >= 0) {
        hit = e;
        cut = i;
        break;
      }
    }
  }
  if (hit != nullptr) {
    // The elements after the hit go; the hit keeps what lies before.
    while (hit->next_in_line != nullptr) _tr_destroy_line_element(s, ll, hit->next_in_line);
    sp_element* d = sp_data(hit);
    if (cut == 0) {
      _tr_destroy_line_element(s, ll, hit);
      w->cur = nullptr;
    } else {
      const bool was_drawn = d->drawn;
      d->codes.resize(cut);
      d->positions.resize(cut);
      d->estimate = 0;
      if (w->mode == 1) {
        for (std::uint32_t code : d->codes) d->estimate += sp_char_advance(d->font, d->font_size, code);
      }
      // A drawn element still shows the removed characters and must be drawn again; for an undrawn
      // one the new estimate is enough.
      if (was_drawn) {
        sp_draw(s, hit);
        d->estimate = 0;
      }
      w->cur = hit;
    }
  }
  tr_box* box = w->info.box;
  r->code = box->max_line >= 0 && sp_line_width(w->info.bl) > box->max_line ? TR_LINE_FULL : 0;
}

// Must run before characters are put: the other operations take line, box and mode from what is
// stored here.
static void sp_start_lang_line_op(tr_sequence* s, tr_char_info* ci) {
  sp_work* w = sp_work_of(s);
  w->conversions.clear();
  w->info = *ci;
  w->cur = ci->ll->first_el;
  const std::int32_t bdir = ci->bl->lattr.direction;
  w->orient = (bdir & TR_DIR_VERTICAL) != 0 ? 3 : 12;
  const std::int32_t ldir = ci->ll->direction;
  // The text is turned when its direction has no bit in the box line's mask: direction 4 against
  // mask 3 gives 0, so rotated is 1.
  w->rotated = (ldir & w->orient) == 0 ? 1 : 0;
  if (w->orient == 3) {
    // In a vertical line turned text is drawn in runs, upright text character by character.
    w->mode = w->rotated ? 1 : 2;
  } else {
    w->mode = (ldir & ci->lang->direction) != 0 ? 1 : 2;
  }
}

static void sp_stop_lang_line_op(tr_result* r, tr_sequence* s, tr_char_info* ci) {
  *r = {0, 0};
  sp_work* w = sp_work_of(s);
  // The last element must be drawn first, because the height metrics skip undrawn ones. Heights
  // then fix the offsets that the box check reads, and alignment comes last, for a line that
  // stays.
  if (w->cur != nullptr) {
    sp_flush_element(r, s, w->cur);
    if (r->code != 0) return;
    w->cur = nullptr;
  }
  sp_height_metrics(s, ci->bl);
  r->code = sp_box_height_check(s, ci->bl);
  if (r->code != 0) return;
  sp_direction_metrics(s, ci->bl);
}

static std::int32_t sp_new_sequence(tr_sequence* s, void*) {
  s->work = new sp_work{};
  return 0;
}
static void sp_free_sequence(tr_sequence* s) { delete sp_work_of(s); }
static void sp_unmapping_element(tr_element* e) {
  auto* d = sp_data(e);
  if (d == nullptr) return;
  // Keeps the work area from pointing at an element that is about to lose its data.
  if (d->owner != nullptr && d->owner->cur == e) d->owner->cur = nullptr;
  sp_clear_element(d);
  delete d;
  e->data = nullptr;
}
static void sp_new_box_line(tr_sequence*, tr_box_line* bl) { bl->data = new sp_box_line{}; }
static void sp_free_box_line(tr_sequence* s, tr_box_line* bl) {
  sp_work* w = sp_work_of(s);
  // The stored line information goes with the box line it names, so no pointer to it is left
  // behind.
  if (w->info.bl == bl) w->info = {};
  delete static_cast<sp_box_line*>(bl->data);
}
static void sp_new_box(tr_sequence*, tr_box* b) { b->data = new sp_box{}; }
static void sp_free_box(tr_sequence*, tr_box* b) { delete static_cast<sp_box*>(b->data); }

// The entries are matched by position, so their order must follow the members of tr_op.
const tr_op string_pic_op = {
    sp_new_sequence, nullptr, nullptr, sp_unmapping_element, sp_new_box_line, sp_free_box_line, sp_new_box,
    sp_free_box, sp_start_lang_line_op, sp_stop_lang_line_op, sp_put_box_line, sp_pop_box_line, sp_lang_line_ctl,
    nullptr, nullptr, nullptr, nullptr, sp_free_sequence,
};

