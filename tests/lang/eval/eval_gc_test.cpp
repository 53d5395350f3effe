// Values the evaluator and the builtins are still working with survive a
// collection in the middle of an evaluation: `collect` runs one at the
// point of the text where it stands.
#include "lang/builtin/builtins.h"
#include "lang/heap/gc.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

namespace {

using eval_test::LStr;
using eval_test::run_table;

QN_NATIVE(collect_now) {
  gc_tick_notin_tick(nullptr, 0);
  return nullptr;
}

void bind_collect(qnisp_env* env) { set_env(env, LStr("collect"), get_func_prim(&collect_now, 1, nullptr, 1, 1)); }

TEST(EvalGc, ValuesInUseSurviveACollection) {
  run_table(
      {
          // Evaluated arguments of a builtin, before and after it runs.
          {"(Append (list 1 (list 2)) (list (collect) 3))", "(1 (2) () 3)"},
          // Items a builtin evaluates itself.
          {"(list (list 1 2) (collect) (list \"s\" 3))", "((1 2) () (\"s\" 3))"},
          {"(cons (list 1) (list (collect)))", "((1) ())"},
          // A lambda's arguments and its environment.
          {"(define (f x) (collect) (list x x)) (f (list 5 6))", "^f\n((5 6) (5 6))"},
          // A value found through a binding that the next argument removes.
          {"(define v (list 7 8)) (Append v (list (set v ()) (collect)))", "^v\n(7 8 () ())"},
          {"(define v (list 7 8)) (cons v (list (set v ()) (collect)))", "^v\n((7 8) () ())"},
          // The same for a lambda's arguments and the two-argument arithmetic
          // and comparisons, which take their arguments without a list.
          {"(define v (list 7 8)) (define (g a b) (list a b)) (g v (let ((x (set v ()))) (collect) 1))",
           "^v\n^g\n((7 8) 1)"},
          {"(define w 7) (- w (let ((x (set w 0))) (collect) 1))", "^w\n6"},
          {"(define w 7) (if (&lt; w (let ((x (set w 0))) (collect) 9)) (list w) 0)", "^w\n(0)"},
          // Quoting with substitution.
          {"(quote (a ($ (collect)) ($ (list 1 2))))", "(a () (1 2))"},
          // Loops keep their last values across collections.
          {"(define acc ()) (define n 30) ([For dec=\"n\"] (set acc (cons (list n) acc)) (collect)) (car acc)",
           "^acc\n^n\n()\n(1)"},
          {"(define i 0) (For (&lt; i 3) (set i (+ i 1)) (collect) (list i))", "^i\n(3)"},
          {"(define i 0) (while (&lt; i 3) (set i (+ i 1)) (list i (collect)))", "^i\n(3 ())"},
          {"(let ((a (list 1)) (b (collect))) (collect) (list a b))", "((1) ())"},
      },
      &bind_collect);
  EXPECT_GT(gc_last_cycle.collections, 0u);
}

}  // namespace
