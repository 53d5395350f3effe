/*
 * Drives one line of a single-language run through the sequence's back-end operations. begin
 * clears the line and opens it, put and weight pass each result through act, which says whether to
 * go on, and finish sets the line's end and closes it. When the line gets too wide, resolve_full
 * goes back through the positions on stack_ to find the break.
 */
#include "text/lang/lang_frame.h"

void lang_frame::begin() {
  while (ll_->first_el != nullptr) _tr_destroy_line_element(s_, ll_, ll_->first_el);
  cur = ll_->start;
  first_ = ll_->start;
  lang_ = ci_->lang;
  s_->ops->start_lang_line_op(s_, ci_);
}

bool lang_frame::walkable(tr_ptr p) {
  if (ended_ || p.buf == nullptr || tr_ptr_char(p) == nullptr) return false;
  if (tr_ptr_cmp(p, first_) == 0) return true;
  return _tr_lang_area_cmp_ci(s_, first_, lang_, p, _tr_search_lang(s_, tr_ptr_char(p))) == 0;
}

// Pops break positions from the latest back until the back end reports code 0: with breaks at 5
// and 9, 9 is tried first, then 5. If none fits, a line that is not first in its box line ends
// empty at its start, while a first one takes the earliest break tried. Returns true only to let
// an unbreakable run overflow.
bool lang_frame::resolve_full(bool at_stop) {
  tr_ptr last{nullptr, 0};
  for (;;) {
    const tr_ptr top = stack_.empty() ? tr_ptr{nullptr, 0} : stack_.back();
    if (top.buf == nullptr || tr_ptr_cmp(top, ll_->start) <= 0) {
      if (first_in_box_line()) {
        if (last.buf != nullptr) {
          end_ = last;
        } else {
          // Nothing can be broken off: the run overflows on its own line.
          overflow_ = true;
          if (!at_stop) return true;
          end_ = cur;
        }
      } else {
        if (!stack_.empty()) stack_.pop_back();
        tr_result r{};
        s_->ops->pop_box_line(&r, s_, ci_, ll_->start.buf, ll_->start.index);
        end_ = ll_->start;
      }
      break;
    }
    stack_.pop_back();
    tr_result r{};
    s_->ops->pop_box_line(&r, s_, ci_, top.buf, top.index);
    last = top;
    if (r.code == 0) {
      end_ = top;
      break;
    }
  }
  ended_ = true;
  code_ = 0;
  flag_ = 1;
  return false;
}

bool lang_frame::act(const tr_result& r) {
  if (ended_) return false;
  if (r.code == TR_GO_ON || (r.code == TR_LINE_FULL && overflow_)) return true;
  if (r.code == TR_LINE_FULL) return resolve_full(false);
  if (r.code == TR_BOX_FULL) {
    ended_ = true;
    end_ = ll_->start;
    code_ = TR_BOX_FULL;
    flag_ = 0;
    return false;
  }
  return true;  // any other code goes on
}

bool lang_frame::weight(int value) {
  const tr_ll_ctl ctl{TR_CTL_WEIGHT, value, ll_->direction};
  tr_result r{};
  s_->ops->lang_line_ctl(&r, s_, ci_, &ctl);
  return act(r);
}

tr_result lang_frame::put_raw(tr_ptr p) {
  tr_result r{};
  s_->ops->put_box_line(&r, s_, ci_, p.buf, p.index, tr_ptr_char(p));
  return r;
}

bool lang_frame::put(tr_ptr p) { return act(put_raw(p)); }

void lang_frame::finish(tr_result* r) {
  if (!ended_) {
    end_ = cur;
    code_ = 0;
    flag_ = overflow_ ? 1 : 0;
  }
  for (int round = 0;; ++round) {
    ll_->end = end_;
    _tr_stop_lang_line_op(r, code_, flag_, s_, ci_);
    if (r->code != TR_LINE_FULL) return;
    // The back end found the line too wide only when its last element was
    // finished: break at the last pushed position (or keep an unbreakable
    // run on its own line).
    if (overflow_ || round > 4096) {
      ll_->end = end_;
      *r = {0, 1};
      return;
    }
    // Reopened so that resolve_full can pick an earlier break for the next round; cur takes the
    // refused end, which is kept if nothing can be broken off.
    ended_ = false;
    cur = end_;
    resolve_full(true);
  }
}
