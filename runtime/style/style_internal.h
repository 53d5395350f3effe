// The pieces of the writing styles shared between their files; every one
// expects wct_lock to be held.
#pragma once

#include "runtime/style/style.h"

#include <vector>

// The style itself, then each child in order, each followed by its own
// children (depth first); a style met again is left out, so a loop of
// children cannot make the walk endless.
std::vector<lc_writing_style*> ws_traversal(lc_writing_style* style);

// The style's variant for the condition, made when it is new.
cws* __get_cws(lc_writing_style* style, const ws_cond* cond);

// The list of the variant that serves a block.
const cws_font* fitting_font_pri(const cws* variant, l_char block);

// The converted code, font and size of one character in the variant (its
// page built on first use); code LC_NONE when the variant cannot draw it.
lc_entry _wct_convert(cws* variant, l_char code, int size);

const char* ws_locale();
