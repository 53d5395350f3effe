// The four modules: Japanese (line-head and line-end prohibition), English
// (breaks at spaces and delimiters), line breaks and the black box of
// embedded objects.
#include "runtime/charset/charset.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "text/lang/lang_frame.h"

// Lays out one language line per call and keeps the rules records that steer two of the modules.
// The Japanese and English modules walk the text through a lang_frame, which they begin, feed with
// break positions and finish; the control and black box modules only begin it, then place one
// character and stop the line themselves. A table lookup answers 0 for a hit and -1 for a miss or
// a null table, so a match is tested with == 0.
int in_table(std::uint32_t code, const l_char* table) {
  if (table == nullptr) return -1;
  for (const l_char* t = table; *t != 0; ++t) {
    if (static_cast<std::uint32_t>(*t) == code || cmp_l_code(*t, static_cast<l_char>(code)) == 0) return 0;
  }
  return -1;
}

namespace {

std::int32_t box_dir(tr_char_info* ci) {
  const std::int32_t d = ci->bl->lattr.direction;
  return d != 0 ? d : TR_DIR_H_LTOR;
}

void make_ja_render(tr_result* r, tr_sequence* s, tr_char_info* ci) {
  const auto* rules = static_cast<const tr_ja_rules*>(ci->lang->rules);
  const std::int32_t dirs = rules != nullptr && rules->directions != 0 ? rules->directions : 5;
  const std::int32_t mask = (box_dir(ci) & TR_DIR_VERTICAL) != 0 ? TR_DIR_VERTICAL : TR_DIR_HORIZONTAL;
  // What survives is allowed by the rules and lies on the box line's axis; if nothing does, the
  // box line's own direction is used, listed or not.
  std::int32_t dir = dirs & mask;
  if (dir == 0) dir = box_dir(ci);
  // x & (x - 1) is non-zero when several bits are left, as 6 & 5 = 4. One must be chosen: the two
  // named directions first, else the lowest bit, as 6 & -6 = 2.
  if ((dir & (dir - 1)) != 0) dir = (dir & TR_DIR_V_RTOL) ? TR_DIR_V_RTOL : ((dir & TR_DIR_H_LTOR) ? TR_DIR_H_LTOR : dir & -dir);
  ci->ll->direction = dir;
  const l_char* line_end = rules != nullptr ? rules->line_end : nullptr;
  const l_char* line_top = rules != nullptr ? rules->line_top : nullptr;
  lang_frame f(s, ci);
  f.begin();
  std::uint32_t prev = 0;
  bool first = true;
  while (f.walkable(f.cur)) {
    const std::uint32_t code = tr_ptr_char(f.cur)->code;
    // A break may come before this character unless it must not begin a line or the previous one
    // must not end one. The first character needs no push, because the frame's constructor has
    // already stored the line's start.
    const bool allowed = in_table(code, line_top) != 0 && (first || in_table(prev, line_end) != 0);
    if (allowed && !first) f.push(f.cur);
    if (!f.weight(1) || !f.put(f.cur) || !f.weight(1)) break;
    prev = code;
    first = false;
    f.cur = tr_ptr_next(s, f.cur);
  }
  f.finish(r);
}

void make_en_render(tr_result* r, tr_sequence* s, tr_char_info* ci) {
  const auto* rules = static_cast<const tr_en_rules*>(ci->lang->rules);
  const l_char* space = rules != nullptr ? rules->space : nullptr;
  const l_char* delimiter = rules != nullptr ? rules->delimiter : nullptr;
  ci->ll->direction = TR_DIR_H_LTOR;
  lang_frame f(s, ci);
  f.begin();
  // A space that begins a box line is dropped; one after other text of the
  // same box line (a link, a colour change) stays.
  if (ci->bl->lines == ci->ll && f.walkable(f.cur) && in_table(tr_ptr_char(f.cur)->code, space) == 0) {
    f.cur = tr_ptr_next(s, f.cur);
  }
  while (f.walkable(f.cur)) {
    const std::uint32_t code = tr_ptr_char(f.cur)->code;
    // Other characters push no position, so a line-full inside a word goes back to the last space
    // or delimiter.
    const bool brk = in_table(code, space) == 0 || in_table(code, delimiter) == 0;
    if (brk && !f.weight(2)) break;
    if (brk) {
      // A break character that overflows the line is where the line
      // breaks: it begins the next line (where a space is skipped).
      const tr_result put = f.put_raw(f.cur);
      f.push(f.cur);
      if (!f.act(put) || !f.weight(2)) break;
    } else if (!f.put(f.cur)) {
      break;
    }
    f.cur = tr_ptr_next(s, f.cur);
  }
  f.finish(r);
}

// The previous language line may lie in another box line or area; without one, the box line
// decides.
std::int32_t inherited_dir(tr_sequence* s, tr_char_info* ci) {
  tr_lang_line* prev = _tr_prev_lang_line(s, ci->ll);
  return prev != nullptr ? prev->direction : box_dir(ci);
}

// Lays out a line break as a language line of one character; a start on anything but 10 or 13
// panics. There is no walk to finish, so each outcome sets the end itself.
void make_ctl_render(tr_result* r, tr_sequence* s, tr_char_info* ci) {
  const std::uint32_t code = tr_ptr_char(ci->ll->start)->code;
  if (code != 10 && code != 13) er_panic("make_ctl_render");
  ci->ll->direction = inherited_dir(s, ci);
  lang_frame f(s, ci);
  f.begin();
  tr_element* e = nullptr;
  tr_result placed{};
  _tr_new_element(&placed, &e, s, ci->ll);
  tr_lang_line* ll = ci->ll;
  if (placed.code == TR_LINE_FULL) {
    ll->end = ll->start;
    _tr_stop_lang_line_op(r, 0, 1, s, ci);
  } else if (placed.code == 0) {
    const tr_ll_ctl ctl{TR_CTL_LINE_END, 10, box_dir(ci)};
    tr_result ignored{};
    s->ops->lang_line_ctl(&ignored, s, ci, &ctl);
    // A non-zero kind marks a line break: _tr_new_element tests it and answers line full to an
    // element that would follow a forward one.
    e->kind = static_cast<std::int16_t>(box_dir(ci));
    ll->end = tr_ptr_next(s, ll->start);
    _tr_stop_lang_line_op(r, 0, 1, s, ci);
  } else {
    er_panic("tr_ctl");
  }
  if (r->code == 0) r->flag = 1;
}

// Places one embedded object. Box full is handed to the caller directly with the line left empty,
// while the other outcomes go through the stop operation.
void make_black_box_render(tr_result* r, tr_sequence* s, tr_char_info* ci) {
  ci->ll->direction = inherited_dir(s, ci);
  lang_frame f(s, ci);
  f.begin();
  tr_lang_line* ll = ci->ll;
  tr_result put{};
  s->ops->put_box_line(&put, s, ci, ll->start.buf, ll->start.index, tr_ptr_char(ll->start));
  if (put.code == 0) {
    ll->end = tr_ptr_next(s, ll->start);
    _tr_stop_lang_line_op(r, 0, 0, s, ci);
  } else if (put.code == TR_BOX_FULL) {
    ll->end = ll->start;
    *r = {TR_BOX_FULL, 0};
  } else if (put.code == TR_LINE_FULL) {
    ll->end = ll->start;
    _tr_stop_lang_line_op(r, 0, 1, s, ci);
  } else {
    er_panic("make_black_box");
  }
}

// Rules records and their operations.
l_char* copy_table(const l_char* t) { return t != nullptr ? ll_copy_str(t) : nullptr; }
void free_table(l_char* t) {
  if (t != nullptr) d_f_ree(t);
}

void free_ja(void* p) {
  auto* r = static_cast<tr_ja_rules*>(p);
  if (r == nullptr) return;
  free_table(r->line_end);
  free_table(r->line_top);
  delete r;
}
void free_en(void* p) {
  auto* r = static_cast<tr_en_rules*>(p);
  if (r == nullptr) return;
  free_table(r->space);
  free_table(r->delimiter);
  delete r;
}

// The copy is made before the old record is freed, so the module's current rules may be passed in.
// Null rules install a zeroed record, whose directions 0 the layout reads as 5.
void setup_ja(tr_lang* lang, int mode, const void* rules) {
  if (mode != 1) er_panic("setup_ja_render(1)");
  void* old = lang->rules;
  lang->rules = rules != nullptr ? ja_rules_copy(static_cast<const tr_ja_rules*>(rules)) : new tr_ja_rules{};
  free_ja(old);
}
void setup_en(tr_lang* lang, int mode, const void* rules) {
  if (mode != 1) er_panic("setup_en_render(1)");
  void* old = lang->rules;
  lang->rules = rules != nullptr ? en_rules_copy(static_cast<const tr_en_rules*>(rules)) : new tr_en_rules{};
  free_en(old);
}
// With into null the caller owns the returned copy. Otherwise the table pointers move to into and
// only the record is deleted, since freeing the tables too would leave into dangling.
void* get_ja(tr_lang* lang, void* into) {
  tr_ja_rules* copy = ja_rules_copy(static_cast<const tr_ja_rules*>(lang->rules));
  if (into == nullptr) return copy;
  *static_cast<tr_ja_rules*>(into) = *copy;
  delete copy;
  return into;
}
void* get_en(tr_lang* lang, void* into) {
  tr_en_rules* copy = en_rules_copy(static_cast<const tr_en_rules*>(lang->rules));
  if (into == nullptr) return copy;
  *static_cast<tr_en_rules*>(into) = *copy;
  delete copy;
  return into;
}

}  // namespace

tr_ja_rules* ja_rules_copy(const tr_ja_rules* r) {
  if (r == nullptr) return new tr_ja_rules{};
  return new tr_ja_rules{r->directions, copy_table(r->line_end), copy_table(r->line_top)};
}
tr_en_rules* en_rules_copy(const tr_en_rules* r) {
  if (r == nullptr) return new tr_en_rules{};
  return new tr_en_rules{copy_table(r->space), copy_table(r->delimiter)};
}

// The rules stay null until setup runs; the control and black box modules have no setup and work
// without rules.
tr_lang ja_render = {"ja", 4, 8, setup_ja, get_ja, free_ja, make_ja_render, nullptr, nullptr};
tr_lang en_render = {"en", 4, 0, setup_en, get_en, free_en, make_en_render, nullptr, nullptr};
tr_lang ctl_render = {"ctl", 15, 0, nullptr, nullptr, nullptr, make_ctl_render, nullptr, nullptr};
tr_lang black_box_render = {"bb", 15, 0, nullptr, nullptr, nullptr, make_black_box_render, nullptr, nullptr};
tr_lang* default_tr_lang = &en_render;
