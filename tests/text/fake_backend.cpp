/*
 * Gives the layout pass two tables of callbacks that measure a line by counting its character
 * elements, so expected breaks follow from plain arithmetic. Putting or popping a character
 * measures the whole box line again through one shared check and may answer TR_LINE_FULL. Ending a
 * line runs the same check, then sets the line's height and tests it against the box's depth. The
 * two tables differ only in their put callback.
 */
#include "tests/text/fake_backend.h"

#include "text/layout/tr_layout.h"

void _tr_destroy_line_element(tr_sequence* s, tr_lang_line* ll, tr_element* e);

namespace {

struct fake_el {
  tr_ptr pos;
};

int width(tr_box_line* bl) {
  int w = 0;
  // Elements without data add no width, so fake_put has to set data before it calls fits, or the
  // new character would go uncounted.
  for (tr_element* e = bl->ring.next; e != &bl->ring; e = e->next) w += e->kind == 0 && e->data != nullptr ? kFakeAdvance : 0;
  return w;
}

// Only a strictly wider line is full: with max_line 30 a third character fits and a fourth does
// not. A negative max_line means no limit.
int fits(tr_char_info* ci) { return ci->box->max_line >= 0 && width(ci->bl) > ci->box->max_line ? TR_LINE_FULL : 0; }

std::int32_t fake_new_sequence(tr_sequence*, void*) { return 0; }
void fake_unmapping(tr_element* e) { delete static_cast<fake_el*>(e->data); }
void fake_free_box_line(tr_sequence*, tr_box_line*) {}
void fake_start(tr_sequence*, tr_char_info*) {}

void fake_stop(tr_result* r, tr_sequence* s, tr_char_info* ci) {
  *r = {fits(ci), 0};
  if (r->code != 0) return;
  ci->bl->size = kFakeLineSize;
  // The offset test below needs offsets that include the height just set. With lines at 0, 20 and
  // 40, a max_doc of 30 refuses the third.
  _tr_recompute_offsets(ci->box);
  if (ci->box->max_doc >= 0 && ci->bl->offset > ci->box->max_doc) {
    while (ci->bl->next != nullptr) _tr_destroy_box_line(s, ci->bl->next);
    *r = {TR_BOX_FULL, 0};
  }
}

void fake_put(tr_result* r, tr_sequence* s, tr_char_info* ci, tr_char_buf* buf, std::int32_t index, tr_char_element*) {
  tr_element* e = nullptr;
  _tr_new_element(r, &e, s, ci->ll);
  if (r->code != 0) return;
  e->data = new fake_el{{buf, index}};
  r->code = fits(ci);
}

void fake_put_unchecked(tr_result* r, tr_sequence* s, tr_char_info* ci, tr_char_buf* buf, std::int32_t index,
                        tr_char_element* c) {
  fake_put(r, s, ci, buf, index, c);
  // Dropping the full result here leaves the overflow to be found by fake_stop, or by the check
  // after a pop.
  if (r->code == TR_LINE_FULL && ci->ll->first_el != nullptr) r->code = 0;
}

void fake_pop(tr_result* r, tr_sequence* s, tr_char_info* ci, tr_char_buf* buf, std::int32_t index) {
  const tr_ptr at{buf, index};
  for (tr_element* e = ci->ll->first_el; e != nullptr;) {
    // Read before the element may be destroyed, as its link is gone afterwards.
    tr_element* next = e->next_in_line;
    if (e->data != nullptr && tr_ptr_cmp(static_cast<fake_el*>(e->data)->pos, at) >= 0) {
      _tr_destroy_line_element(s, ci->ll, e);
    }
    e = next;
  }
  *r = {fits(ci), 0};
}

void fake_ctl(tr_result* r, tr_sequence*, tr_char_info*, const tr_ll_ctl*) { *r = {0, 0}; }

}  // namespace

const tr_op fake_op = {
    fake_new_sequence, nullptr, nullptr, fake_unmapping, nullptr, fake_free_box_line, nullptr, nullptr, fake_start,
    fake_stop, fake_put, fake_pop, fake_ctl, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const tr_op fake_stop_only_op = {
    fake_new_sequence, nullptr, nullptr, fake_unmapping, nullptr, fake_free_box_line, nullptr, nullptr, fake_start,
    fake_stop, fake_put_unchecked, fake_pop, fake_ctl, nullptr, nullptr, nullptr, nullptr, nullptr,
};
