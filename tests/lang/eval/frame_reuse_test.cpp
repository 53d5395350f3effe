// Call frames given back when their call returns: the next call takes the
// block, and a frame that something may still hold (an environment value
// made of it, a builtin that may keep its environment, a call below that
// escaped) is left alone with its bindings.
#include "lang/builtin/builtins.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/values/env.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using eval_test::LStr;
using eval_test::run_table;

// (keep_env): a pointer value to the calling environment, made without an
// environment value. Like any builtin not flagged otherwise, it may keep
// its environment.
QN_NATIVE(keep_env) { return get_ptr(env, &gc_qzlisp_env); }

// (value_in kept symbol): the symbol looked up in the kept environment.
QN_NATIVE(value_in) {
  qn_sexp* kept = as_pair(as_pair(form)->cdr)->car;
  qn_sexp* symbol = as_pair(as_pair(as_pair(form)->cdr)->cdr)->car;
  if (get_type(kept) != SEXP_POINTER || get_type(symbol) != SEXP_SYMBOL) return nullptr;
  auto* target = static_cast<qnisp_env*>(static_cast<qn_pointer*>(kept)->target);
  return eval(target, symbol);
}

// (env_value): an environment value of the calling environment, from a
// builtin flagged as keeping none, so that only the value's making tells
// that the frame escapes.
QN_NATIVE(env_value) { return get_env(env); }

// (frame_id): a number standing for the calling frame's block; flagged as
// keeping no environment, so that it changes nothing of the frame's fate.
QN_NATIVE(frame_id) {
  auto bits = reinterpret_cast<std::uintptr_t>(env);
  return n_get_integer(static_cast<std::int32_t>((bits >> 4) & 0x3FFFFFFF), nullptr);
}

void bind_helpers(qnisp_env* env) {
  set_env(env, LStr("keep_env"), get_func_prim(&keep_env, 1, nullptr, 1, 1));
  set_env(env, LStr("value_in"), get_func_prim(&value_in, 1, nullptr, 3, 3));
  qn_sexp* value_maker = get_func_prim(&env_value, 1, nullptr, 1, 1);
  as_function(value_maker)->keeps_no_env = 1;
  set_env(env, LStr("env_value"), value_maker);
  qn_sexp* id = get_func_prim(&frame_id, 1, nullptr, 1, 1);
  as_function(id)->keeps_no_env = 1;
  set_env(env, LStr("frame_id"), id);
}

// Calls of another lambda of the same size after the first has returned:
// they would take a frame block given back by mistake.
constexpr const char* kOtherCalls = "(define (g b) (+ b 1)) (g 1) (g 2) ";

TEST(FrameReuse, ACallsFrameIsTakenByTheNextCall) {
  run_table(
      {
          // Two calls one after the other of lambdas of one size share a block.
          {"(define (h x) (frame_id)) (= (h 1) (h 2))", "^h\n1"},
          {"(define (h x) (frame_id)) (define (k y) (frame_id)) (= (h 1) (k 2))", "^h\n^k\n1"},
          // A call's own callee runs while the caller's frame is in use.
          {"(define (h x) (frame_id)) (define (k y) (list (frame_id) (h y))) (= (car (k 1)) (car (cdr (k 2))))",
           "^h\n^k\n0"},
          // The core loop's rounds share theirs too.
          {"(define n 0) (define ids ()) (while (&lt; n 2) (set n (+ n 1)) (set ids (cons (frame_id) ids))) "
           "(= (car ids) (car (cdr ids)))",
           "^n\n^ids\n()\n1"},
      },
      &bind_helpers);
}

TEST(FrameReuse, AFrameSomethingMayHoldKeepsItsBindings) {
  run_table(
      {
          // A builtin that may keep its environment was called in the frame.
          {(std::string("(define (f a) (keep_env)) (define p (f 41)) ") + kOtherCalls + "(value_in p (quote a))").c_str(),
           "^f\n^p\n^g\n2\n3\n41"},
          // An environment value was made of the frame.
          {(std::string("(define (f a) (env_value)) (define e (f 42)) ") + kOtherCalls + "(e a)").c_str(),
           "^f\n^e\n^g\n2\n3\n42"},
          // A frame below it escaped: the caller's frame is reached from it.
          {(std::string("(define (inner) (keep_env)) (define (f a) (inner)) (define p (f 43)) ") + kOtherCalls +
            "(value_in p (quote a))")
               .c_str(),
           "^inner\n^f\n^p\n^g\n2\n3\n43"},
          // The same through a core loop's round.
          {(std::string("(define (f a n r) (while (&lt; n 1) (set n (+ n 1)) (set r (keep_env))) r) "
                        "(define p (f 44 0 ())) ") +
            kOtherCalls + "(value_in p (quote a))")
               .c_str(),
           "^f\n^p\n^g\n2\n3\n44"},
      },
      &bind_helpers);
}

TEST(FrameReuse, FramesGivenBackGoToTheSweep) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    eval_test::run("(define (h x) x) (h 1) (h 2)");
    EXPECT_GT(env_spare_frame_count(), 0);
    gc_tick_notin_tick(nullptr, 0);
    EXPECT_EQ(env_spare_frame_count(), 0);
    // And the next calls still run.
    EXPECT_EQ(eval_test::run("(define (h x) (+ x 1)) (h 1) (h 2)"), "^h\n2\n3");
  }));
}

}  // namespace
