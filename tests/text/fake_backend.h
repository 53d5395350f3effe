// A back end for the layout pass's tests: every character is one element
// of advance 10 and every line 20 high, so breaks follow from counting.
#pragma once

#include "text/sequence/tr_types.h"

extern const tr_op fake_op;
// The same, but a line's width is checked only when the line ends (as a
// back end that measures a run only when it is finished).
extern const tr_op fake_stop_only_op;
constexpr int kFakeAdvance = 10;
constexpr int kFakeLineSize = 20;
