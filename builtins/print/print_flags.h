// The option words of PrintStd (and of the text widget): words separated
// by ":", each "indent" (0x80), "lisp" (no bit), "xml" (1), "html" (2) or
// "text" (0x200), their flags joined.
#pragma once

#include "runtime/lstring.h"

#include <cstdint>

// The printer flags of the words, or -1 when one is not among them. Null
// and empty texts (and empty words) add nothing.
std::int32_t get_ps_flags(const l_char* text);
