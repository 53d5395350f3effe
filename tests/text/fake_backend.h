// A back end for the layout pass's tests: every character is one element
// of advance 10 and every line 20 high, so breaks follow from counting.
#pragma once

#include "text/sequence/tr_types.h"

extern const tr_op fake_op;
constexpr int kFakeAdvance = 10;
constexpr int kFakeLineSize = 20;
