// While and For with Break and Continue, as QN text and printed results.
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

namespace {

using eval_test::run_table;

TEST(LoopTable, While) {
  run_table({
      // The body runs before the first test.
      {"(While 0 5)", "5"},
      {"(define i 0) (While (&lt; i 3) (set i (+ i 1))) ^i", "^i\n()\n3"},
      {"(While 1 (Break))", "()"},
      {"(While 1 (Break 5))", "5"},
      // Continue repeats the body without testing the condition.
      {"(define i 0) (define (inc) (set i (+ i 1)) i) (While 0 (if (&lt; (inc) 3) (Continue) i))", "^i\n^inc\n3"},
      {"(While \"x\" 1)", "%E(L1 \"While\" 0x80030806 \"condition type missmatch\")"},
      {"(While 1 (car 1))", "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))"},
      // A Break inside a function called from the body ends the loop.
      {"(define (stop) (Break 9)) (While 1 (stop))", "^stop\n9"},
      // The core while passes the exit up to the loop around it.
      {"(While 0 (while 1 (Break 3)))", "3"},
      // Definitions in the body land in the caller's environment.
      {"(While 0 (define inner 5)) ^inner", "^inner\n5"},
      // A name the body looked up in an earlier round is found anew once a
      // nearer binding of it is made (here: over a builtin).
      {"(define n 0) (define out ()) "
       "(While (&lt; n 2) (list (set out (cons (car (list 1 2)) out)) (define car cdr) (set n (+ n 1)))) ^out",
       "^n\n^out\n(() car ())\n((2) 1)"},
  });
}

TEST(LoopTable, For) {
  run_table({
      {"(For 0 (car 5))", "0"},
      {"(define i 0) (For (&lt; i 3) (set i (+ i 1)) i)", "^i\n3"},
      {"(define i 0) (For 1 (set i (+ i 1)) (if (&lt; i 5) 0 (Break i)))", "^i\n5"},
      {"(define i 0) (define s 0) (For (&lt; i 4) (set i (+ i 1)) (if (= i 2) (Continue) 0) (set s (+ s i))) ^s",
       "^i\n^s\n()\n8"},
      {"(For \"x\" 1)", "%E(L1 \"For\" 0x80030806 \"condition type missmatch\")"},
      {"(For (car 1) 1)", "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))"},
  });
}

TEST(LoopTable, ForCounter) {
  run_table({
      {"(define n 3) (define s 0) ([For dec=\"n\"] (set s (+ s n)) s) ^s ^n", "^n\n^s\n6\n6\n0"},
      {"(define n 2.5) (define s 0) ([For dec=\"n\"] (set s (+ s 1))) ^s ^n", "^n\n^s\n()\n3\n-0.500000"},
      {"(define n (list 1 2 3)) (define s 0) ([For dec=\"n\"] (set s (+ s (car n)))) ^s ^n", "^n\n^s\n()\n6\n()"},
      {"([For dec=\"zz\"] 1)", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 zz))"},
      {"(define n 0) ([For dec=\"n\"] 1)", "^n\n0"},
      // The step starts from the value read before the pass.
      {"(define n 3) (define c 0) ([For dec=\"n\"] (set c (+ c 1)) (set n 10)) ^c", "^n\n^c\n()\n3"},
      {"(define n 5) ([For dec=\"n\"] (if (&lt; n 3) (Break n) 0))", "^n\n2"},
      {"(define n \"x\") ([For dec=\"n\"] 1)", "^n\n%E(L1 \"For\" 0x80030806 \"condition type missmatch\")"},
      // A leading ^ of the name is removed (^^n reaches For as ^n).
      {"(define n 2) (define s 0) ([For dec=\"^^n\"] (set s (+ s 1))) ^s", "^n\n^s\n()\n2"},
  });
}

TEST(LoopTable, ExitsOutsideLoops) {
  run_table({
      {"(Break)", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 Break))"},
      {"(Continue)", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 Continue))"},
      {"(While 0 (Break 1 2))",
       "%E(L1 \"eval\" 0x80030502 (\"invalid parameters length\" \"minimum\" 1 \"maximum\" 2 (Break 1 2)))"},
  });
}

}  // namespace
