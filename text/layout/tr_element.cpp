// Placing a new element in its box line's display-order ring, for forward
// and right-to-left language lines.
#include "text/layout/tr_layout.h"

namespace {

bool forward(std::int32_t d) { return (d & TR_DIR_FORWARD) != 0; }
bool reverse(std::int32_t d) { return (d & TR_DIR_REVERSE) != 0; }

tr_lang_line* nearest_with_elements(tr_sequence* s, tr_lang_line* ll, bool following) {
  for (tr_lang_line* x = following ? _tr_next_lang_line(s, ll) : _tr_prev_lang_line(s, ll); x != nullptr;
       x = following ? _tr_next_lang_line(s, x) : _tr_prev_lang_line(s, x)) {
    if (x->box_line != ll->box_line) return nullptr;
    if (x->first_el != nullptr) return x;
  }
  return nullptr;
}

// The last element of the run of non-right-to-left lines starting at n.
tr_element* forward_run_end(tr_sequence* s, tr_lang_line* n) {
  tr_element* last = nullptr;
  for (tr_lang_line* x = n; x != nullptr && x->box_line == n->box_line && !reverse(x->direction);
       x = _tr_next_lang_line(s, x)) {
    if (x->first_el != nullptr) last = _tr_last_el(x);
  }
  return last;
}

// The first element of the run of right-to-left lines ending at p.
tr_element* reverse_run_start(tr_sequence* s, tr_lang_line* p) {
  tr_element* first = nullptr;
  for (tr_lang_line* x = p; x != nullptr && x->box_line == p->box_line && reverse(x->direction);
       x = _tr_prev_lang_line(s, x)) {
    if (x->first_el != nullptr) first = x->first_el;
  }
  return first;
}

}  // namespace

void _tr_new_element(tr_result* r, tr_element** out, tr_sequence* s, tr_lang_line* ll) {
  *r = {TR_GO_ON, 0};
  *out = nullptr;
  tr_box_line* bl = ll->box_line;
  tr_element* sentinel = &bl->ring;
  const bool lf = forward(ll->direction) || forward(bl->lattr.direction);
  const bool lr = reverse(ll->direction) || reverse(bl->lattr.direction);
  tr_element* q = sentinel;  // the new element goes after q
  if (ll->first_el != nullptr) {
    tr_element* last = _tr_last_el(ll);
    q = reverse(ll->direction) ? last->prev : last;
  } else {
    tr_lang_line* p = nearest_with_elements(s, ll, false);
    tr_lang_line* n = nearest_with_elements(s, ll, true);
    const bool same_class = n != nullptr && reverse(n->direction) == reverse(ll->direction);
    if (n != nullptr && (p == nullptr || same_class)) {
      if (!reverse(n->direction)) {
        if (lf) {
          q = n->first_el->prev;
        } else {
          tr_element* end = forward_run_end(s, n);
          q = end != nullptr ? end : sentinel;
        }
      } else {
        q = lr ? n->first_el : sentinel;
      }
    } else if (p != nullptr) {
      if (!reverse(p->direction)) {
        if (lf) {
          q = _tr_last_el(p);
        } else {
          // Neither the line nor its box line runs forward: before the first
          // element of the forward run that ends at p.
          tr_lang_line* first = p;
          for (tr_lang_line* x = p; x != nullptr && x->box_line == bl && !reverse(x->direction);
               x = _tr_prev_lang_line(s, x)) {
            if (x->first_el != nullptr) first = x;
          }
          q = first->first_el->prev;
        }
      } else if (lr) {
        q = _tr_last_el(p)->prev;
      } else {
        tr_element* start = reverse_run_start(s, p);
        q = start != nullptr ? start : sentinel;
      }
    }
  }
  // A line break closes its box line.
  if (q == sentinel && sentinel->next != sentinel && sentinel->next->kind != 0 && reverse(sentinel->next->kind)) {
    *r = {TR_LINE_FULL, 0};
    return;
  }
  if (q == sentinel->prev && q != sentinel && q->kind != 0 && forward(q->kind)) {
    *r = {TR_LINE_FULL, 0};
    return;
  }
  auto* e = new tr_element{};
  e->prev = q;
  e->next = q->next;
  q->next->prev = e;
  q->next = e;
  tr_element** at = &ll->first_el;
  while (*at != nullptr) at = &(*at)->next_in_line;
  *at = e;
  *out = e;
}
