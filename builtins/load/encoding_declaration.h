// The encoding declaration at the head of a parsed file.
#pragma once

#include "lang/values/value.h"

// An encoding declaration (<?xml encoding="..."?> or <?qn encoding="..."?>)
// among the first two forms of a lazily read list of forms switches the
// reader the list comes from, so that every later form is decoded in that
// encoding: true when one was applied. Reads at most the first two forms.
bool set_encoding(qn_sexp* forms);
