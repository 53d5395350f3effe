// What the builtins of the library share: the core's helpers for reading
// forms, evaluating sub-forms and making error values, and the error codes
// the library reports beyond the core's.
#pragma once

#include "lang/builtin/support.h"

#include <cstdint>

enum : std::uint32_t {
  kErrControlInit = 0x80010507,     // a state the builtin needs was never set up
  kErrAccessStream = 0x80040A12,    // a stream to write to is missing or failed
};

// The number of items of a form after its head (its arguments); forms
// reaching a builtin are proper lists, checked by the evaluator.
inline int argument_count(qn_sexp* form) { return list_length(form) - 1; }

// The items after the n-th (the rest of the form from item n + 1 on).
inline qn_sexp* rest_after(qn_sexp* form, int n) {
  qn_sexp* cell = form;
  for (int i = 0; i <= n && get_type(cell) == SEXP_PAIR; ++i) cell = as_pair(cell)->cdr;
  return cell;
}

// The environment of an environment value, or null for any other value.
inline qnisp_env* env_of(qn_sexp* value) {
  return get_type(value) == SEXP_ENV ? as_env_value(value)->env : nullptr;
}

// A byte-text literal compared with an l-string.
bool text_is(const l_char* text, const char* literal);
