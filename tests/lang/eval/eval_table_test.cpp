// The evaluator's edge cases as QN text and the printed results.
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

namespace {

using eval_test::Case;
using eval_test::LStr;
using eval_test::run_table;

TEST(EvalTable, SymbolsAndForms) {
  run_table({
      {"(define n ()) ^n", "^n\n()"},
      {"^nosuch", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 nosuch))"},
      {"\n\n ^late", "%E(L3 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 late))"},
      {"(5 1)", "%E(L1 \"eval\" 0x80030201 (\"execute no function\" (5 1)))"},
      {"(\"f\" 1)", "%E(L1 \"eval\" 0x80030201 (\"execute no function\" (\"f\" 1)))"},
      {"(nosuch 1)", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 nosuch))"},
      // Self-evaluating values.
      {"7 ^\"txt\" ()", "7\n^\"txt\"\n()"},
  });
}

TEST(EvalTable, FormLengths) {
  run_table({
      {"(car)", "%E(L1 \"eval\" 0x80030502 (\"invalid parameters length\" \"minimum\" 2 \"maximum\" 2 (car)))"},
      {"(car 1 2)",
       "%E(L1 \"eval\" 0x80030502 (\"invalid parameters length\" \"minimum\" 2 \"maximum\" 2 (car 1 2)))"},
      // No maximum and unevaluated arguments: only the minimum is walked.
      {"(list)", "%E(L1 \"eval\" 0x80030502 (\"invalid parameters length(2)\" \"minimum\" 2 \"maximum\" -1 (list)))"},
      // Evaluated arguments and no maximum: the whole form is counted.
      {"(+ 1)", "%E(L1 \"eval\" 0x80030502 (\"invalid parameters length\" \"minimum\" 3 \"maximum\" -1 (+ 1)))"},
      {"(define (f a b) a) (f 1)",
       "^f\n%E(L1 \"eval\" 0x80030502 (\"invalid parameters length\" \"minimum\" 3 \"maximum\" 3 (f 1)))"},
      {"(define (f a b) b) (f 1 2)", "^f\n2"},
  });
}

TEST(EvalTable, ArgumentsStopAtTheFirstError) {
  run_table({
      {"(define cnt 0) (+ (set cnt 1) (car 5) (set cnt 2)) ^cnt",
       "^cnt\n%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))\n1"},
      {"(list 1 (car 5) 3)", "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))"},
  });
}

TEST(EvalTable, Lambdas) {
  run_table({
      {"((lambda (a) a) 4)", "4"},
      {"((lambda () 1 2 3))", "3"},
      {"((lambda ()))", "()"},
      // Dynamic scope: the body sees the caller's bindings.
      {"(define (getv) v) (define (callit v) (getv)) (callit 7)", "^getv\n^callit\n7"},
      {"(define (h) __args_env) (h)", "^h\n()"},
      // An error ends the body.
      {"(define z 0) ((lambda () (car 1) (set z 1))) ^z",
       "^z\n%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))\n0"},
      // Head attributes are bound as strings.
      {"(define (g) k) ([g k=\"v\"])", "^g\n^\"v\""},
      // Later bindings of a name in the frame replace earlier ones: a
      // parameter named twice, the bound object's name, an attribute.
      {"((lambda (x x) x) 1 2)", "2"},
      {"((lambda (__args_env) __args_env) 5)", "5"},
      {"(define (g k) k) ([g k=\"v\"] 3)", "^g\n3"},
      // Frames of every size, seen from the calls below them, and names
      // defined into them afterwards.
      {"((lambda (a b c d e f g) (list a g)) 1 2 3 4 5 6 7)", "(1 7)"},
      {"((lambda (a b c d e f g h) (list a h)) 1 2 3 4 5 6 7 8)", "(1 8)"},
      {"((lambda (a b c d e f g h i) (list a i)) 1 2 3 4 5 6 7 8 9)", "(1 9)"},
      {"(define (inner) (list a b)) (define (outer a b) (inner)) (outer 1 2)", "^inner\n^outer\n(1 2)"},
      {"(define (f a) (define b (+ a 1)) (list a b)) (f 1)", "^f\n(1 2)"},
  });
}

TEST(EvalTable, CaretSubstitution) {
  run_table({
      {"(define (g) k) ([g k=\"^^abc\"])", "^g\n^\"^abc\""},
      {"(define (g) k) (define n 5cm) ([g k=\"^n\"])", "^g\n^n\n^\"5cm\""},
      {"(define (g) k) (define n 2.5) ([g k=\"^n\"])", "^g\n^n\n^\"2.500000\""},
      {"(define (g) k) (define s \"str\") ([g k=\"^s\"])", "^g\n^s\n^\"str\""},
      {"(define (g) k) ([g k=\"^zz\"])",
       "^g\n%E(L1 \"eval(attribute symbol)\" 0x80030705 (\"eval:undefined symbol-1\" [g k=\"^zz\"] \"zz\"))"},
      {"(define (g) k) (define l (list 1)) ([g k=\"^l\"])",
       "^g\n^l\n%E(L1 \"eval(attribute symbol)\" 0x80030806 (\"eval:type missmatch\" [g k=\"^l\"]))"},
      // Values not starting with ^ are kept beside substituted ones.
      {"(define (g) (list j k)) (define n 1) ([g j=\"x\" k=\"^n\"])", "^g\n^n\n(\"x\" \"1\")"},
  });
}

// `blk` is an environment value of a child of Env1 of its own.
void bind_block(qnisp_env* env) { set_env(env, LStr("blk"), get_env(new_env(Env1))); }

TEST(EvalTable, EnvironmentBlocks) {
  run_table(
      {
          // type="raw" defines into the environment itself ...
          {"([blk type=\"raw\"] (define a 1)) (blk (list a)) ^a",
           "^a\n(1)\n%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 a))"},
          // ... otherwise into a fresh child of it.
          {"(blk (define b 2)) ([blk type=\"raw\"] b)",
           "^b\n%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 b))"},
          // Local names the caller's environment.
          {"(blk ([Local type=\"raw\"] (define d 4))) ^d", "^d\n4"},
          {"([blk who=\"me\"] who)", "^\"me\""},
          {"(blk)", "()"},
          {"(blk 1 (car 2) 3)", "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))"},
      },
      &bind_block);
}

void bind_default(qnisp_env* env) { set_default_env(env, get_func_prim(&qz_null_func, 0, nullptr, 1, 255)); }

TEST(EvalTable, DefaultFunction) {
  run_table({{"(nosuch 1 2)", "()"}, {"^nosuch", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 nosuch))"}},
            &bind_default);
}

}  // namespace
