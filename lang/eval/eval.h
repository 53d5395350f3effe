// The evaluator: symbols evaluate to their bindings, forms apply the
// function their head names (native primitives and lambdas), an
// environment value as head runs the rest of the form as a block in it,
// and every other value evaluates to itself.
//
// Failures are error values returned as ordinary results; Break, Continue
// and cancellation travel the same road. The evaluator keeps no state of
// its own: it runs on whatever task calls it, in environments shared by all
// tasks, and protects the values it builds with check points (lang/heap/gc.h).
// Callers hold a check point open around a call so that the result stays
// alive.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

#include <cstddef>
#include <cstdint>

// The error of a form met when the running task's stack is nearly used up:
// the evaluation stops there instead of overflowing the stack.
constexpr std::uint32_t kErrEvalTooDeep = make_error_code(kErrGroupEval, 0x04, 0x03);

// Stack kept free below the deepest evaluation: whatever one form's
// native code needs before the next eval checks again. Sanitizer builds
// use larger frames.
#if defined(KELDAR_SANITIZE)
constexpr std::size_t kEvalStackMargin = 128 * 1024;
#else
constexpr std::size_t kEvalStackMargin = 48 * 1024;
#endif

// A switch point of a long evaluation (each call, each loop round): lets
// the other tasks in when the caller has run 4 ticks, and collects when the
// heap has grown fast (gc_collect_if_grown). The caller's values must be
// held by check points, as at any switch point.
void eval_switch_point();

// The value's meaning in the environment, or an error value. A form met
// with less than kEvalStackMargin of the running fiber's stack left gives
// kErrEvalTooDeep, positioned at the form, with the detail list
// ("evaluation too deep", form).
qn_sexp* eval(qnisp_env* env, qn_sexp* value);
// Applies a form (what eval does for a pair).
qn_sexp* eval_pair(qnisp_env* env, qn_sexp* form);
// The "evaluation too deep" error of the form when the running task's
// stack is nearly used up, or null. Native code that walks values
// recursively (comparisons, quoting) asks it at each level, so that a
// deeply nested value ends in an error value instead of a stack overflow.
qn_sexp* eval_depth_stop(qn_sexp* form);
// A condition as if and the loops test it: true with *truth set (1 or 0)
// when a comparison of two plain numbers decided it without making its
// value; otherwise false with the form's value (perhaps an error) in
// *value. Either way the form is evaluated exactly as eval would.
bool eval_condition(qnisp_env* env, qn_sexp* form, int* truth, qn_sexp** value);
// The bound value, or the undefined-symbol error positioned at the symbol.
qn_sexp* eval_symbol(qnisp_env* env, qn_sexp* symbol);

// "^" substitution of a head symbol's attributes: null with the new chain
// stored through `result`, or an error value.
qn_sexp* get_sym_field(qn_sym_field** result, qnisp_env* env, qn_sexp* head);
// Substitution of one attribute text (not null), the name after "^"
// evaluated as a symbol. The text, or null with the error stored in
// *error (which is set to null on success). `form` positions the error.
const l_char* eval_carret(qn_sexp** error, qnisp_env* env, const l_char* text, qn_sexp* form);

// A native function that ignores its arguments and returns null: the
// default function of environments whose unknown heads mean nothing.
qn_sexp* qz_null_func(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
                      std::intptr_t user_data);

// ---- Hooks of the interpreter layer ----

// The rare events every evaluation step must notice (a break hook with
// something to stop, a cancel probe, an evaluation budget) share one word:
// zero while none is in force, so that the common step costs one load and
// one branch. Whoever starts or ends such an event says so with
// eval_attend; a step that finds the word set looks at each of them.
// (The stack guard is the other check of a step: a compare of the frame
// address with the running fiber's stack floor.)
enum eval_attention_reason : std::uint32_t {
  kAttendBreakHook = 1,    // the break hook has something to look for
  kAttendCancelProbe = 2,  // a cancel probe is installed
  kAttendBudget = 4,       // some task has an evaluation budget open
};
extern std::uint32_t eval_attention;
void eval_attend(std::uint32_t reason, bool on);

// The break hook: while kAttendBreakHook is set it is called with every
// value eval is given; an error value it returns becomes the result. Null
// until the interpreters install theirs; they set the reason while an
// interpreter's stop or cancel flag has been raised or a peer's request is
// being evaluated.
using break_hook = qn_sexp* (*)(qn_sexp* form);
extern break_hook break_check;

// Whether the calling task's interpreter is being cancelled (its cancel
// flag, value 2). Null until the interpreters install it; the evaluator
// then never sees a cancellation of its own. Installed with
// set_eval_cancel_probe, which keeps kAttendCancelProbe in step.
using cancel_probe = bool (*)();
extern cancel_probe eval_cancel_probe;
void set_eval_cancel_probe(cancel_probe probe);
