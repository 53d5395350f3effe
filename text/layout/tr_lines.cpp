// Char info, language areas and lines, box lines and their destruction.
#include "runtime/system/panic.h"
#include "text/lang/tr_lang.h"
#include "text/layout/tr_layout.h"

// Finds the language line that covers a position, and creates, links and destroys the areas,
// lines, box lines and elements of the layout. A language line hangs in two lists: its area's,
// which gives document order across the ring of areas, and its box line's, sorted by start.
// Lookups begin at the buffers' first_line hints or s->last_found and walk forward. Creating a
// line sets no hints; _tr_set_char_buf_lang_line does so once the end is known, and destruction
// repairs them before freeing.
tr_lang_line* _tr_next_lang_line(tr_sequence* s, tr_lang_line* ll) {
  if (ll->next_in_area != nullptr) return ll->next_in_area;
  for (tr_lang_area* a = ll->area->next; a != &s->areas; a = a->next) {
    if (a->first != nullptr) return a->first;
  }
  return nullptr;
}

static tr_lang_line* last_of_area(tr_lang_area* a) {
  tr_lang_line* ll = a->first;
  while (ll != nullptr && ll->next_in_area != nullptr) ll = ll->next_in_area;
  return ll;
}

tr_lang_line* _tr_prev_lang_line(tr_sequence* s, tr_lang_line* ll) {
  tr_lang_line* prev = nullptr;
  for (tr_lang_line* x = ll->area->first; x != ll && x != nullptr; x = x->next_in_area) prev = x;
  if (prev != nullptr) return prev;
  for (tr_lang_area* a = ll->area->prev; a != &s->areas; a = a->prev) {
    if (a->first != nullptr) return last_of_area(a);
  }
  return nullptr;
}

// Returns -1 when regulation leaves no position, or when there is neither a covering line nor a
// box. A 0 can still come with ll null: no line covers the position, and the first box stands in.
int _tr_get_char_info(tr_char_info* ci, tr_sequence* s, tr_char_buf* buf, int index) {
  *ci = {};
  tr_ptr p{buf, index};
  _tr_ptr_regulation(s, &p);
  ci->pos = p;
  if (p.buf == nullptr) return -1;
  tr_lang_line* ll = nullptr;
  for (tr_char_buf* b = p.buf; b != &s->bufs && ll == nullptr; b = b->prev) ll = b->first_line;
  tr_lang_line* last = s->last_found;
  if (last != nullptr && tr_ptr_cmp(last->start, p) <= 0 && (ll == nullptr || tr_ptr_cmp(last->start, ll->start) > 0)) {
    ll = last;
  }
  for (; ll != nullptr; ll = _tr_next_lang_line(s, ll)) {
    if (tr_ptr_cmp(ll->start, p) > 0) {
      ll = nullptr;
      break;
    }
    if (tr_ptr_cmp(ll->end, p) > 0) break;
  }
  if (ll != nullptr) {
    s->last_found = ll;
    ci->ll = ll;
    ci->area = ll->area;
    ci->bl = ll->box_line;
    ci->box = ll->box_line->box;
  } else {
    if (s->boxes.next == &s->boxes) return -1;
    ci->box = s->boxes.next;
  }
  const tr_char_element* c = tr_ptr_char(p);
  ci->lang = c != nullptr ? _tr_search_lang(s, c) : default_tr_lang;
  return 0;
}

static bool is_break(const tr_char_element* c) { return c->code == 10 || c->code == 13; }

int _tr_lang_area_cmp_ci(tr_sequence*, tr_ptr a, tr_lang* la, tr_ptr b, tr_lang* lb) {
  const tr_char_element* x = tr_ptr_char(a);
  const tr_char_element* y = tr_ptr_char(b);
  if (x == nullptr || y == nullptr) return -1;
  // Objects and line breaks share an area with no neighbour, not even an equal one, which suits
  // modules that place one character per line.
  if (x->size < 0 || y->size < 0 || is_break(x) || is_break(y) || la != lb) return -1;
  return _tr_cmp_attr(x->attrs, y->attrs) == 0 ? 0 : -1;
}

void _tr_recompute_offsets(tr_box* box) {
  if (box->lines != nullptr) _tr_recompute_offsets_from(box->lines);
}

void _tr_recompute_offsets_from(tr_box_line* bl) {
  // Offsets are a running sum: sizes 20, 30 and 10 give 0, 20 and 50. The line before must already
  // have its right offset.
  std::int32_t offset = bl->prev != nullptr ? bl->prev->offset + bl->prev->size : 0;
  for (; bl != nullptr; bl = bl->next) {
    bl->offset = offset;
    offset += bl->size;
  }
}

tr_box_line* _tr_new_box_line(tr_sequence* s, tr_box* box, tr_box_line* other, int mode, int size) {
  tr_box_line* last = box->last_line;
  // A new line lengthens the box by its size wherever it goes, so the last line's end is tested.
  // With origin 0, max_doc 100 and an end at 95, size 10 gives 105 and null is returned before
  // anything changes. A negative max_doc means no limit.
  if (box->max_doc >= 0) {
    const std::int64_t total = (last != nullptr ? std::int64_t{last->offset} + last->size : 0) + size;
    if (std::int64_t{box->origin} + box->max_doc < total) return nullptr;
  }
  tr_box_line* after;  // the new line follows it; null: first
  switch (mode) {
    case TR_BL_START: after = nullptr; break;
    case TR_BL_END: after = last; break;
    case TR_BL_AFTER:
      if (other == nullptr || other->box != box) er_panic("_tr_new_box_line");
      after = other;
      break;
    default: er_panic("_tr_new_box_line");
  }
  auto* bl = new tr_box_line{};
  bl->box = box;
  bl->size = static_cast<std::int16_t>(size);
  bl->ring.next = bl->ring.prev = &bl->ring;
  bl->prev = after;
  bl->next = after != nullptr ? after->next : box->lines;
  if (bl->next != nullptr) bl->next->prev = bl; else box->last_line = bl;
  if (after != nullptr) after->next = bl; else box->lines = bl;
  // Only an appended line copies its predecessor. Otherwise the last line of the nearest earlier
  // box that has one is the source, else the box's own attributes.
  if (mode == TR_BL_END && after != nullptr) {
    bl->lattr = after->lattr;
  } else {
    const tr_box_line* from = nullptr;
    for (tr_box* b = box->prev; b != &s->boxes && from == nullptr; b = b->prev) from = b->last_line;
    bl->lattr = from != nullptr ? from->lattr : box->lattr;
  }
  if (s->ops->new_box_line != nullptr) s->ops->new_box_line(s, bl);
  _tr_recompute_offsets_from(bl);
  return bl;
}

tr_lang_area* _tr_new_lang_area(tr_sequence* s, tr_lang* lang, tr_lang_area* after) {
  auto* a = new tr_lang_area{};
  a->lang = lang;
  tr_lang_area* prev = after != nullptr ? after : &s->areas;
  a->prev = prev;
  a->next = prev->next;
  prev->next->prev = a;
  prev->next = a;
  return a;
}

tr_lang_line* _tr_new_lang_line(tr_sequence*, tr_box_line* bl, tr_lang_area* area, tr_lang_line* other, int mode,
                                tr_ptr start) {
  auto* ll = new tr_lang_line{};
  ll->start = ll->end = start;
  ll->box_line = bl;
  ll->area = area;
  ll->direction = bl->lattr.direction;
  const bool same_area = other != nullptr && other->area == area;
  if (mode < TR_LL_FIRST || mode > TR_LL_BEFORE) er_panic("_tr_new_lang_line");
  // The mode is relative to other only within one area. If other belongs to a different area,
  // AFTER makes the line the first of its area and BEFORE the last, so it stays next to other when
  // the areas are neighbours.
  if ((mode == TR_LL_AFTER || mode == TR_LL_BEFORE) && same_area) {
    if (mode == TR_LL_AFTER) {
      ll->next_in_area = other->next_in_area;
      other->next_in_area = ll;
    } else {
      tr_lang_line** at = &area->first;
      while (*at != nullptr && *at != other) at = &(*at)->next_in_area;
      ll->next_in_area = *at;
      *at = ll;
    }
  } else if (mode == TR_LL_FIRST || mode == TR_LL_AFTER) {
    ll->next_in_area = area->first;
    area->first = ll;
  } else {
    tr_lang_line** at = &area->first;
    while (*at != nullptr) at = &(*at)->next_in_area;
    *at = ll;
  }
  tr_lang_line** at = &bl->lines;
  while (*at != nullptr && tr_ptr_cmp((*at)->start, start) <= 0) at = &(*at)->next;
  ll->next = *at;
  *at = ll;
  return ll;
}

tr_element* _tr_last_el(tr_lang_line* ll) {
  if (ll->first_el == nullptr) er_panic("_tr_last_el");
  tr_element* e = ll->first_el;
  while (e->next_in_line != nullptr) e = e->next_in_line;
  return e;
}

// Unlinks from the display ring only. An element that a language line still holds must leave that
// line's next_in_line list first, or the list would keep a freed element.
void _tr_destroy_element(tr_sequence* s, tr_element* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
  if (s->ops->unmapping_element != nullptr) s->ops->unmapping_element(e);
  delete e;
}

static void unlink_from_line(tr_lang_line* ll, tr_element* e) {
  tr_element** at = &ll->first_el;
  while (*at != nullptr && *at != e) at = &(*at)->next_in_line;
  if (*at == nullptr) er_panic("_tr_Destroy_element");
  *at = e->next_in_line;
}

void _tr_destroy_line_element(tr_sequence* s, tr_lang_line* ll, tr_element* e) {
  unlink_from_line(ll, e);
  _tr_destroy_element(s, e);
}

void _tr_destroy_lang_line(tr_sequence* s, tr_lang_line* ll) {
  // Read while ll is still linked, as its successor cannot be found from it later. Hints that
  // named ll pass to this line.
  tr_lang_line* next = _tr_next_lang_line(s, ll);
  if (s->last_found == ll) s->last_found = nullptr;
  for (tr_char_buf* b = ll->start.buf; b != nullptr && b != &s->bufs; b = b->next) {
    if (b->first_line == ll) b->first_line = next;
    if (b == ll->end.buf) break;
  }
  tr_lang_line** at = &ll->box_line->lines;
  while (*at != nullptr && *at != ll) at = &(*at)->next;
  if (*at == nullptr) er_panic("_tr_destory_lang_line");
  *at = ll->next;
  tr_lang_area* area = ll->area;
  tr_lang_line** in_area = &area->first;
  while (*in_area != nullptr && *in_area != ll) in_area = &(*in_area)->next_in_area;
  if (*in_area == nullptr) er_panic("_tr_destroy_lang_line");
  *in_area = ll->next_in_area;
  // An area goes with its last line, so a caller must not use the area pointer after that.
  if (area->first == nullptr) {
    area->prev->next = area->next;
    area->next->prev = area->prev;
    delete area;
  }
  if (ll->start.buf != nullptr && s->task_state >= 0) _insert_unmapping_char(s, ll->start, 0);
  while (ll->first_el != nullptr) {
    tr_element* e = ll->first_el;
    ll->first_el = e->next_in_line;
    _tr_destroy_element(s, e);
  }
  delete ll;
}

// Language lines go first, since each unlinks itself from bl->lines and frees its own elements.
// recompute is false when the whole box goes, where new offsets would be wasted work.
static void destroy_box_line(tr_sequence* s, tr_box_line* bl, bool recompute) {
  while (bl->lines != nullptr) _tr_destroy_lang_line(s, bl->lines);
  tr_box* box = bl->box;
  if (bl->prev != nullptr) bl->prev->next = bl->next; else box->lines = bl->next;
  if (bl->next != nullptr) bl->next->prev = bl->prev; else box->last_line = bl->prev;
  // Elements that no language line holds (none in a sound state).
  while (bl->ring.next != &bl->ring) _tr_destroy_element(s, bl->ring.next);
  if (s->ops->free_box_line != nullptr) s->ops->free_box_line(s, bl);
  tr_box_line* next = bl->next;
  delete bl;
  if (recompute && next != nullptr) _tr_recompute_offsets_from(next);
}

void _tr_destroy_box_line(tr_sequence* s, tr_box_line* bl) { destroy_box_line(s, bl, true); }

void _tr_destroy_box(tr_sequence* s, tr_box* box) {
  while (box->last_line != nullptr) destroy_box_line(s, box->last_line, false);
  if (s->ops->free_box != nullptr) s->ops->free_box(s, box);
  // A box left in the dirty list would be reached there after its deletion; one that is not queued
  // leaves the list unchanged.
  tr_box** at = &s->dirty;
  while (*at != nullptr && *at != box) at = &(*at)->next_dirty;
  if (*at == box) *at = box->next_dirty;
  box->prev->next = box->next;
  box->next->prev = box->prev;
  delete box;
}

void _tr_set_char_buf_lang_line(tr_sequence* s, tr_lang_line* ll) {
  for (tr_char_buf* b = ll->start.buf; b != nullptr && b != &s->bufs; b = b->next) {
    // An end at index 0 covers no character of that buffer: a line from index 3 of one buffer to
    // index 0 of the next sets a hint only in the first.
    if (b == ll->end.buf && ll->end.index == 0 && b != ll->start.buf) break;
    tr_lang_line* h = b->first_line;
    // The earlier line wins, because lookups walk only forward from the hint.
    if (h == nullptr || tr_ptr_cmp(h->start, ll->start) > 0 || h == ll) {
      b->first_line = ll;
    } else {
      // A hint that no longer reaches this buffer is replaced as well.
      if (tr_ptr_cmp(h->end, tr_ptr{b, 0}) <= 0 && tr_ptr_cmp(ll->end, tr_ptr{b, 0}) > 0) b->first_line = ll;
    }
    if (b == ll->end.buf) break;
  }
}
