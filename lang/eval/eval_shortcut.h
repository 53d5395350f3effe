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
// The table's entry of a native: its shortcuts of each kind, any of them
// null.
using qn_integer_shortcut = bool (*)(qn_sexp* a, qn_sexp* b, std::int64_t* out);
using qn_test_shortcut = int (*)(qn_sexp* a, qn_sexp* b);
struct qn_shortcut_slot {
  qn_native_func native;
  qn_binary_shortcut shortcut;
  qn_test_shortcut test;
  qn_integer_shortcut integer;
};
constexpr int kShortcutSlots = 64;  // a power of two, well above the shortcuts there are
extern qn_shortcut_slot g_shortcut_slots[kShortcutSlots];
// The entry of a primitive function value, or null; the answer is kept in
// the high byte of the value's flags word (0 not looked up yet,
// kNoShortcutCached none, otherwise 2 + the slot). Asked for every
// primitive the evaluator applies, so the kept answer is read inline.
constexpr int kNoShortcutCached = 1;
const qn_shortcut_slot* shortcut_slot_first_look(qn_function* function);
[[gnu::always_inline]] inline const qn_shortcut_slot* shortcut_slot_of(qn_function* function) {
  int cached = function->flags >> 8;
  if (cached >= 2) [[likely]]
    return &g_shortcut_slots[cached - 2];
  if (cached == kNoShortcutCached) return nullptr;
  return shortcut_slot_first_look(function);
}
inline qn_binary_shortcut binary_shortcut_of(qn_function* function) {
  const qn_shortcut_slot* s = shortcut_slot_of(function);
  return s != nullptr ? s->shortcut : nullptr;
}

// An arithmetic builtin's integer result for two values without making the
// result value: true with *out set when both are plain integers (the
// value the builtin gives is then an integer without unit), false when
// only the full operation can tell.
void set_integer_shortcut(qn_native_func native, qn_integer_shortcut shortcut);
inline qn_integer_shortcut integer_shortcut_of(qn_function* function) {
  const qn_shortcut_slot* s = shortcut_slot_of(function);
  return s != nullptr ? s->integer : nullptr;
}

// A comparison's truth for two values without making the result value:
// 1 or 0, or -1 when only the full operation can tell (units, mixed or
// other types). Where a condition is only tested (if, while), the
// evaluator asks this first.
void set_test_shortcut(qn_native_func native, qn_test_shortcut test);
// The test of a primitive function value, kept as binary_shortcut_of keeps
// its shortcut; or null.
inline qn_test_shortcut test_shortcut_of(qn_function* function) {
  const qn_shortcut_slot* s = shortcut_slot_of(function);
  return s != nullptr ? s->test : nullptr;
}
