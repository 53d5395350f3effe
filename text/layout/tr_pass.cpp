// One queued position: attach it to a language area, language line, box
// line and box, drive the module, and turn its result into new lines,
// moves to the next box and new queued positions. Every path ends: text
// that no box can take is dropped with its queued position.
#include "runtime/system/panic.h"
#include "text/lang/tr_lang.h"
#include "text/layout/tr_layout.h"

void _tr_stop_lang_line_op(tr_result* r, std::int32_t code, std::int32_t flag, tr_sequence* s, tr_char_info* ci) {
  tr_box_line* bl = ci->bl;
  tr_line_attr acc{};
  for (tr_lang_line* ll = bl->lines; ll != nullptr; ll = ll->next) {
    for (tr_ptr p = ll->start; p.buf != nullptr && tr_ptr_cmp(p, ll->end) < 0; p = tr_ptr_next(s, p)) {
      if (acc.flags == (TR_LA_ALIGN | TR_LA_DIR | TR_LA_PITCH)) break;
      const tr_char_element* c = tr_ptr_char(p);
      if (c == nullptr) break;
      _tr_acc_line_attr(&acc, c->attrs);
    }
  }
  _tr_copy_line_attr(&bl->lattr, &acc);
  if (acc.flags != 0) {
    for (tr_lang_line* ll = bl->lines; ll != nullptr; ll = ll->next) {
      for (tr_ptr p = ll->start; p.buf != nullptr && tr_ptr_cmp(p, ll->end) < 0; p = tr_ptr_next(s, p)) {
        tr_char_element* c = tr_ptr_char(p);
        if (c == nullptr) break;
        _tr_set_line_attr(&c->attrs, &acc);
      }
    }
  }
  tr_result back{TR_GO_ON, 0};
  s->ops->stop_lang_line_op(&back, s, ci);
  *r = back.code != 0 ? back : tr_result{code, flag};
}

namespace {

tr_box* box_of_line(tr_lang_line* ll) { return ll->box_line->box; }

tr_lang_line* last_line_of_area(tr_lang_area* a) {
  tr_lang_line* ll = a->first;
  while (ll != nullptr && ll->next_in_area != nullptr) ll = ll->next_in_area;
  return ll;
}

// Text that cannot be placed: the position and everything queued before
// it are dropped, so the same position never comes back.
void drop_through(tr_sequence* s, tr_ptr p) {
  _tr_disable_unmapping_char(s, p);
  if (s->unmapped != nullptr && tr_ptr_cmp(s->unmapped->pos, p) == 0) {
    tr_unmapped* u = s->unmapped;
    s->unmapped = u->next;
    delete u;
  }
  ++s->dropped;
}

// Takes back the entry a destroyed line queued for a position that is
// being laid out now.
void unqueue(tr_sequence* s, tr_ptr p) {
  for (tr_unmapped** at = &s->unmapped; *at != nullptr; at = &(*at)->next) {
    const int c = tr_ptr_cmp((*at)->pos, p);
    if (c > 0) return;
    if (c == 0) {
      tr_unmapped* u = *at;
      *at = u->next;
      delete u;
      return;
    }
  }
}

void lang_area_proc(tr_sequence* s, tr_char_info* q) {
  tr_lang_line* l = q->ll;
  // Flow back into an empty box between the area's first and last lines.
  const tr_ptr before = tr_ptr_prev(s, q->pos);
  if (before.buf != nullptr && tr_ptr_cmp(l->start, q->pos) == 0) {
    tr_char_info pb;
    if (_tr_get_char_info(&pb, s, before.buf, before.index) == 0 && pb.ll != nullptr) {
      tr_box* b2 = pb.box;
      tr_lang_line* first = q->area->first;
      tr_lang_line* last = last_line_of_area(q->area);
      if (b2 != box_of_line(first) && b2 != box_of_line(last) && b2->lines == nullptr) {
        tr_box_line* nb = _tr_new_box_line(s, b2, nullptr, TR_BL_END, q->bl->size);
        if (nb != nullptr) {
          tr_lang_line* nl = _tr_new_lang_line(s, nb, q->area, l, TR_LL_BEFORE, l->start);
          _tr_destroy_lang_line(s, l);
          unqueue(s, nl->start);
          l = nl;
          q->ll = l;
          q->bl = nb;
          q->box = b2;
        }
      }
    }
  }
  for (int rounds = 0;; ++rounds) {
    tr_result r{TR_GO_ON, 0};
    q->lang->make(&r, s, q);
    l = q->ll;
    if (r.code == TR_GO_ON) {
      _tr_disable_unmapping_char(s, l->end);
      tr_lang_line* n = _tr_next_lang_line(s, l);
      for (;;) {
        if (n == nullptr) {
          if (!tr_ptr_is_end(s, l->end)) _insert_unmapping_char(s, l->end, r.flag);
          break;
        }
        const int c = tr_ptr_cmp(n->start, l->end);
        if (c < 0) {
          tr_lang_line* after = _tr_next_lang_line(s, n);
          _tr_destroy_lang_line(s, n);
          _tr_disable_unmapping_char(s, l->end);
          n = after;
          continue;
        }
        if (c > 0) {
          _insert_unmapping_char(s, l->end, r.flag);
        } else if (r.flag == 1) {
          // N must begin a new box line after L's.
          bool later = false;
          for (tr_box_line* x = l->box_line->next; x != nullptr; x = x->next) later |= x == n->box_line;
          if (n->box_line != l->box_line && (later || box_of_line(n) != box_of_line(l))) {
            if (box_of_line(n) == box_of_line(l)) {
              while (l->box_line->next != nullptr && l->box_line->next != n->box_line) {
                _tr_destroy_box_line(s, l->box_line->next);
              }
            }
          } else {
            _insert_unmapping_char(s, l->end, r.flag);
            // The queued end re-lays N in a new box line: N itself goes.
            _tr_destroy_lang_line(s, n);
            _tr_disable_unmapping_char(s, l->end);
            _insert_unmapping_char(s, l->end, r.flag);
          }
        } else if (n->box_line != l->box_line) {
          _insert_unmapping_char(s, l->end, r.flag);
        }
        break;
      }
      if (tr_ptr_cmp(l->start, l->end) == 0) {
        _tr_destroy_lang_line(s, l);
        // An empty line that asks for nothing new would come back as it is.
        if (r.flag == 0) drop_through(s, q->pos);
        return;
      }
      _tr_set_char_buf_lang_line(s, l);
      return;
    }
    if (r.code != TR_BOX_FULL) er_panic("_tr_lang_area_proc");
    // Box full: the line moves to the next box.
    const int size = q->bl->size;
    tr_box* next_box = q->box->next;
    tr_lang_line* follower = l->next_in_area;
    tr_lang_area* area = q->area;
    _tr_destroy_lang_line(s, l);
    if (next_box == &s->boxes || rounds > 1000000) {
      drop_through(s, q->pos);
      return;
    }
    tr_box_line* bl = next_box->lines;
    if (bl == nullptr) bl = _tr_new_box_line(s, next_box, nullptr, TR_BL_START, size);
    if (bl == nullptr) {
      drop_through(s, q->pos);
      return;
    }
    // The area may have gone with its last line.
    bool alive = false;
    for (tr_lang_area* a = s->areas.next; a != &s->areas; a = a->next) alive |= a == area;
    if (!alive) {
      tr_lang_area* after = nullptr;
      const tr_ptr prev = tr_ptr_prev(s, q->pos);
      tr_char_info pi;
      if (prev.buf != nullptr && _tr_get_char_info(&pi, s, prev.buf, prev.index) == 0) after = pi.area;
      area = _tr_new_lang_area(s, q->lang, after);
      q->area = area;
    }
    l = follower != nullptr && alive ? _tr_new_lang_line(s, bl, area, follower, TR_LL_BEFORE, q->pos)
                                     : _tr_new_lang_line(s, bl, area, nullptr, TR_LL_FIRST, q->pos);
    unqueue(s, q->pos);
    q->ll = l;
    q->bl = bl;
    q->box = next_box;
  }
}

}  // namespace

static void unmapping_char_proc(tr_sequence* s, tr_unmapped* entry) {
  const std::int32_t flag = entry->flag;
  tr_ptr pos = entry->pos;
  _tr_ptr_regulation(s, &pos);
  if (pos.buf == nullptr || tr_ptr_is_end(s, pos)) return;
  tr_char_info q;
  if (_tr_get_char_info(&q, s, pos.buf, pos.index) != 0 || q.box == nullptr) {
    ++s->dropped;
    return;
  }
  if (q.ll == nullptr) {
    const tr_ptr prev = tr_ptr_prev(s, q.pos);
    if (prev.buf != nullptr) {
      tr_char_info qp;
      _tr_get_char_info(&qp, s, prev.buf, prev.index);
      if (flag == 1 || _tr_lang_area_cmp_ci(s, q.pos, q.lang, qp.pos, qp.lang) != 0) {
        if (qp.ll == nullptr && flag == 1) {
          // The text before was never laid out (beyond the last box).
          ++s->dropped;
          return;
        }
        tr_lang_area* area = _tr_new_lang_area(s, q.lang, qp.area != nullptr ? qp.area : s->areas.prev);
        tr_box_line* bl;
        if (flag == 1) {
          bl = _tr_new_box_line(s, qp.box, qp.bl, TR_BL_AFTER, 0);
        } else {
          bl = qp.bl != nullptr ? qp.bl : _tr_new_box_line(s, qp.box, nullptr, TR_BL_START, 0);
        }
        if (bl == nullptr) {
          // The box refuses another line: the text goes on in the next box.
          tr_box* next_box = qp.box->next;
          bl = next_box != &s->boxes ? (next_box->lines != nullptr ? next_box->lines
                                                                  : _tr_new_box_line(s, next_box, nullptr, TR_BL_START, 0))
                                     : nullptr;
          if (bl == nullptr) {
            area->prev->next = area->next;
            area->next->prev = area->prev;
            delete area;
            drop_through(s, q.pos);
            return;
          }
        }
        q.area = area;
        q.bl = bl;
        q.box = bl->box;
        q.ll = _tr_new_lang_line(s, bl, area, qp.ll, qp.ll != nullptr ? TR_LL_AFTER : TR_LL_FIRST, q.pos);
      } else if (qp.ll == nullptr) {
        // Continues a line that does not exist: its text lies beyond the
        // last box, so this position is dropped.
        ++s->dropped;
        return;
      } else {
        q.ll = qp.ll;
        q.area = qp.area;
        q.bl = qp.bl;
        q.box = qp.box;
      }
    } else {
      tr_box* first = s->boxes.next;
      tr_box_line* bl = _tr_new_box_line(s, first, nullptr, TR_BL_START, 0);
      if (bl == nullptr) {
        drop_through(s, q.pos);
        return;
      }
      q.area = _tr_new_lang_area(s, q.lang, nullptr);
      q.bl = bl;
      q.box = first;
      q.ll = _tr_new_lang_line(s, bl, q.area, nullptr, TR_LL_LAST, q.pos);
    }
  }
  q.pos = q.ll->start;
  q.lang = q.area->lang;
  lang_area_proc(s, &q);
}

void tr_unmapping_char_proc(tr_sequence* s, tr_unmapped* entry) {
  tr_lock(s);
  unmapping_char_proc(s, entry);
  tr_unlock(s);
}
