// The common frame of the text modules: the break stack, the walk over the
// language area's characters, and what each back-end code does. Every
// line-full case ends: a run that cannot be broken overflows on a line of
// its own, and a line-full that the back end reports only when the line
// ends breaks at the last pushed position.
#pragma once

#include "text/lang/tr_lang.h"
#include "text/layout/tr_layout.h"

#include <vector>

void _tr_destroy_line_element(tr_sequence* s, tr_lang_line* ll, tr_element* e);

class lang_frame {
 public:
  lang_frame(tr_sequence* s, tr_char_info* ci) : s_(s), ci_(ci), ll_(ci->ll) { stack_.push_back(ll_->start); }

  // Clears the line's old elements and tells the back end a line starts.
  void begin();
  // Whether the walk may take the character at p (it exists and shares the
  // first character's area).
  bool walkable(tr_ptr p);
  void push(tr_ptr p) {
    stack_.push_back(p);
    overflow_ = false;
  }
  // Acts on a back-end code; false when the line has ended.
  bool act(const tr_result& r);
  bool weight(int value);
  bool put(tr_ptr p);
  // Puts without acting on the answer (the caller pushes a break first).
  tr_result put_raw(tr_ptr p);
  // Ends the line at the walk's position (or where a line-full put it) and
  // hands the result to the layout pass.
  void finish(tr_result* r);

  tr_ptr cur;
  tr_sequence* s() { return s_; }
  tr_lang_line* ll() { return ll_; }

 private:
  bool resolve_full(bool at_stop);
  bool first_in_box_line() const { return ll_->box_line->lines == ll_; }

  tr_sequence* s_;
  tr_char_info* ci_;
  tr_lang_line* ll_;
  std::vector<tr_ptr> stack_;
  bool overflow_ = false;
  bool ended_ = false;
  tr_ptr end_{};
  std::int32_t code_ = 0, flag_ = 0;
  tr_ptr first_{};
  tr_lang* lang_ = nullptr;
};
