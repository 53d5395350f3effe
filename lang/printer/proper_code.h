// The encoding in which a form's text is best written before it is printed
// on a stream: the one its XML or QN declaration names, else the one that
// carries the character set its texts use most.
#pragma once

#include "lang/values/value.h"

// Looks at every text of the form, completing what the reader has not
// built yet.
constexpr std::int32_t kProperCodeWholeForm = -2;

// The encoding id (a code manager's lccode). `budget`: kProperCodeWholeForm,
// or the number of texts to look at among those already read (negative: no
// limit). Stops the program when the winning character set has no code
// manager.
l_char get_proper_code(qn_sexp* form, std::int32_t budget);
