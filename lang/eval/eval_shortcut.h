// Shortcuts of builtins for forms of exactly two evaluated arguments.
//
// The evaluator gives such a builtin its two values directly instead of
// building the form (head a b) of evaluated arguments first. A shortcut
// must give the very result the native function gives that form, so only
// builtins that read nothing of the form but its items (no head
// attributes, no bound object) have one. A builtin that evaluates its own
// items may have one too when it evaluates exactly its two items, first
// to last, as the evaluator evaluates arguments.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

using qn_binary_shortcut = qn_sexp* (*)(qnisp_env* env, qn_sexp* a, qn_sexp* b);

void set_binary_shortcut(qn_native_func native, qn_binary_shortcut shortcut);
// The shortcut of the native function, or null.
qn_binary_shortcut binary_shortcut_of(qn_native_func native);
// The same for a primitive function value; the answer is kept in the
// high byte of the value's flags word (kNoShortcutCached: none).
constexpr int kNoShortcutCached = 1;
qn_binary_shortcut binary_shortcut_looked_up(qn_function* function);
inline qn_binary_shortcut binary_shortcut_of(qn_function* function) {
  if ((function->flags >> 8) == kNoShortcutCached) return nullptr;
  return binary_shortcut_looked_up(function);
}

// An arithmetic builtin's integer result for two values without making the
// result value: true with *out set when both are plain integers (the
// value the builtin gives is then an integer without unit), false when
// only the full operation can tell.
using qn_integer_shortcut = bool (*)(qn_sexp* a, qn_sexp* b, std::int64_t* out);
void set_integer_shortcut(qn_native_func native, qn_integer_shortcut shortcut);
qn_integer_shortcut integer_shortcut_of(qn_function* function);

// A comparison's truth for two values without making the result value:
// 1 or 0, or -1 when only the full operation can tell (units, mixed or
// other types). Where a condition is only tested (if, while), the
// evaluator asks this first.
using qn_test_shortcut = int (*)(qn_sexp* a, qn_sexp* b);
void set_test_shortcut(qn_native_func native, qn_test_shortcut test);
// The test of a primitive function value, kept as binary_shortcut_of keeps
// its shortcut; or null.
qn_test_shortcut test_shortcut_of(qn_function* function);
