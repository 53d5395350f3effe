// The core builtins' edge cases as QN text and the printed results.
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

namespace {

using eval_test::run_table;

// Each row gives QN text and its printed results, one line per top-level form. An error does not
// stop the forms after it: when (car 1) fails, x stays unbound and ^x reports that on a second
// line.
TEST(BuiltinTable, DefineSetLet) {
  // A set prints () and needs an existing binding; when its value fails, the old value 1 stays. In
  // let, b takes the outer a, 10, and not the 1 bound beside it. A define in the body ends with
  // the let, so w is undefined afterwards.
  run_table({
      {"(define x 5) ^x", "^x\n5"},
      {"(define x (car 1)) ^x",
       "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))\n"
       "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 x))"},
      {"(define 5 1)", "%E(L1 \"define\" 0x80030907 (\"symbol is required for 1st parameter\"))"},
      // A list whose first element is not a symbol binds nothing.
      {"(define (5 a) a)", "%E(L1 \"define\" 0x80030907 (\"symbol is required for 1st parameter\"))"},
      {"(define (f 1) 2)", "%E(L1 \"lambda\" 0x80030503 (\"format error in lambda argment\"))"},
      {"(set y 1) ^y",
       "%E(L1 \"set\" 0x80030705 (\"symbol \" y \" is undefined\"))\n"
       "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 y))"},
      {"(set 5 1)", "%E(L1 \"set\" 0x80030907 (\"symbol is required for 1st parameter\"))"},
      {"(define z 1) (set z 2) ^z", "^z\n()\n2"},
      {"(define z 1) (set z (car 1)) ^z", "^z\n%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))\n1"},
      // Bindings are evaluated in the calling environment.
      {"(define a 10) (let ((a 1) (b a)) b)", "^a\n10"},
      {"(let ((q 1) (r q)) r)", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 q))"},
      {"(let ((q 1)) (define w 2) (list q w)) ^w",
       "(1 2)\n%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 w))"},
      {"(let () 1)", "%E(L1 \"let\" 0x80030503 (\"format error\" \"substitution\" (let () 1)))"},
      {"(let 5 1)", "%E(L1 \"let\" 0x80030503 (\"format error\" \"substitution\" (let 5 1)))"},
      {"(let (5) 1)", "%E(L1 \"let\" 0x80030503 (\"format error\" \"substitution element\" (let (5) 1)))"},
      {"(let ((5 1)) 1)", "%E(L1 \"let\" 0x80030503 (\"format error\" \"substitution symbol\" (let ((5 1)) 1)))"},
  });
}

// Conditions must be numbers. Zero is false as 0 or 0.0, and 0.5 is true, so fractions are not cut
// off first. Strings and the empty list are type errors, not false.
TEST(BuiltinTable, IfAndWhile) {
  // A while gives the value of its last round, here 3, or () when no round ran. An error value
  // from the body ends the loop: with the condition fixed at 1, the rounds for i = 1 and 2 give 0,
  // and the third gives the error of (car 3).
  run_table({
      {"(if 0.0 1 2)", "2"},
      {"(if 0 1 2)", "2"},
      {"(if 3 1 2)", "1"},
      {"(if 0.5 1 2)", "1"},
      {"(if \"s\" 1 2)", "%E(L1 \"if\" 0x80030806 (\"type missmatch in condition\"))"},
      {"(if () 1 2)", "%E(L1 \"if\" 0x80030806 (\"type missmatch in condition\"))"},
      {"(if (car 1) 1 2)", "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))"},
      {"(while 0 (car 5))", "()"},
      {"(define i 0) (while (&lt; i 3) (set i (+ i 1)) i)", "^i\n3"},
      {"(while \"x\" 1)", "%E(L1 \"while\" 0x80030806 (\"type missmatch for condition\"))"},
      {"(define i 0) (while 1 (set i (+ i 1)) (if (&lt; i 3) 0 (car i)))",
       "^i\n%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))"},
      // Each round runs in a fresh child: its definitions do not stay.
      {"(define i 0) (while (&lt; i 1) (set i 1) (define inner 1)) ^inner",
       "^i\n^inner\n%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 inner))"},
  });
}

// Quoting copies the form and puts the value in place of ($ x), at any depth shown here. ($ x y)
// has one argument too many for that and stays as written. The type "direct" turns the replacement
// off, and an error inside ($ ...) becomes the result of the whole quote.
TEST(BuiltinTable, Quote) {
  // An attribute of the form "$n" takes the variable's value as text. Plain floats are cut towards
  // zero, so 2.7 gives "2" and -2.7 gives "-2", but 2.5cm keeps its fraction and unit. A list has
  // no such text and gives an error.
  run_table({
      {"(define x 5) (quote (a ($ x) ($ x y)))", "^x\n(a 5 ($ x y))"},
      {"^'(1 (2 ($ (+ 1 2))))", "(1 (2 3))"},
      {"(quote ($ (car 1)))", "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))"},
      {"(define x 5) ([quote type=\"direct\"] ($ x))", "^x\n($ x)"},
      {"(define x 5) ([quote type=\"normal\"] ($ x))", "^x\n5"},
      {"([quote type=\"bad\"] 1)", "%E(L1 \"quote\" 0x80040503 (\"invalid type attribute\"))"},
      {"(define n 2.7) (quote [s a=\"$n\" b=\"k\"])", "^n\n^[s a=\"2\" b=\"k\"]"},
      {"(define n -2.7) (quote [s a=\"$n\"])", "^n\n^[s a=\"-2\"]"},
      {"(define m 3cm) (quote [s a=\"$m\"])", "^m\n^[s a=\"3cm\"]"},
      {"(define w 2.5cm) (quote [s a=\"$w\"])", "^w\n^[s a=\"2.500000cm\"]"},
      {"(define t \"txt\") (quote ([s a=\"$t\"] 1))", "^t\n([s a=\"txt\"] 1)"},
      {"(define l (list 1)) (quote [s a=\"$l\"])", "^l\n%E(L1 \"quote attribute $\" 0x80030806 (1))"},
      {"(quote [s a=\"$nothing\"])",
       "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 nothing))"},
  });
}

// The two spellings of append differ when the last argument is no list: append gives (), Append
// gives an error. With () in front, Append returns the second argument as it is, even a 5.
TEST(BuiltinTable, Lists) {
  // Append also merges the attributes of the first elements. The second list wins on a shared
  // name: x="1" y="2" and y="3" z="4" give x="1" y="3" z="4" on `a`, while `b` keeps its own.
  run_table({
      {"(list 1 2 3)", "(1 2 3)"},
      {"(cons 1 2)", "(1.2)"},
      {"(cons 1 (list 2))", "(1 2)"},
      {"(append (list 1) (list 2 3))", "(1 2 3)"},
      {"(append (list 1) 5)", "()"},
      {"(car (list 1 2))", "1"},
      {"(cdr (list 1 2))", "(2)"},
      {"(car ())", "%E(L0 \"car\" 0x80030806 (\"type missmatch in parameter\"))"},
      {"(cdr 5)", "%E(L1 \"cdr\" 0x80030806 (\"typemismatch in parameter\"))"},
      {"(car \"s\")", "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))"},
      {"(Append () (list 1))", "(1)"},
      {"(Append (list 1) ())", "(1)"},
      {"(Append () 5)", "5"},
      {"(Append (list 1) (list 2))", "(1 2)"},
      {"(Append (list 1) 5)", "%E(L1 \"Append\" 0x80030806 ())"},
      {"(Append (quote ([a x=\"1\" y=\"2\"] 1)) (quote ([b y=\"3\" z=\"4\"] 2)))",
       "([a z=\"4\" x=\"1\" y=\"3\"] 1 [b y=\"3\" z=\"4\"] 2)"},
  });
}

// Integers stay integers, so 7 / 2 is 3 and the remainder of -7 by 2 is -1; one float operand
// makes the result a float. Sums wrap at 32 bits, from 2147483647 to -2147483648. A string in any
// position turns + into joining in argument order, as in "1a2".
TEST(BuiltinTable, Arithmetic) {
  // Lower-case and, or, xor and not work on bits: 12 and 10 is 8, not 0 is -1, and floats are
  // refused by `and`. The capitalised ones work on truth and give 0 or 1, so Xor of 2.0 and 3.0 is
  // 0 because both are true. Minus keeps the unit of 5cm, bitwise not drops it.
  run_table({
      {"(/ 7 2)", "3"},
      {"(div 7.0 2)", "3.500000"},
      {"(/ 1 0)", "%E(L1 \"div\" 0x80031508 \"divide by zero\")"},
      {"(rem -7 2)", "-1"},
      {"(rem 7 0)", "%E(L1 \"rem\" 0x80031508 \"divide by zero\")"},
      {"(+ 1 2 3)", "6"},
      {"(add 1 2.5)", "3.500000"},
      {"(+ \"a\" 1)", "^\"a1\""},
      {"(+ \"a\" 0 -7 -2147483648 2147483647)", "^\"a0-7-21474836482147483647\""},
      {"(+ \"n\" 5cm -3cm)", "^\"n5cm-3cm\""},
      {"(+ 1 \"a\" 2)", "^\"1a2\""},
      {"(+ 2147483647 1)", "-2147483648"},
      {"(+ 1 (list 2))", "%E(L1 \"binary expression\" 0x80030806 ())"},
      {"(- 5)", "-5"},
      {"(- 5cm)", "-5cm"},
      {"(- 2.5)", "-2.500000"},
      {"(- \"s\")", "%E(L1 \"sub(-)\" 0x80030806 \"type missmatch\")"},
      {"(sub 5 7)", "-2"},
      {"(* 2 3 4)", "24"},
      {"(mul 2 (list 1) 3)", "%E(L1 \"binary expression\" 0x80030806 ())"},
      {"(and 12 10)", "8"},
      {"(or 12 3 16)", "31"},
      {"(xor 5 1)", "4"},
      {"(and 1 1.0)", "%E(L1 \"binary expression\" 0x80030806 ())"},
      {"(not 0)", "-1"},
      {"(not 5cm)", "-6"},
      {"(not \"x\")", "%E(L1 \"not\" 0x80030806 ())"},
      {"(And 1 0)", "0"},
      {"(And 2 0.5 3)", "1"},
      {"(Or 0 0.5)", "1"},
      {"(Xor 1.0 0.0)", "1"},
      {"(Xor 2.0 3.0)", "0"},
      {"(Not 0)", "1"},
      {"(Not 0.0)", "1"},
      {"(Not 2.5)", "0"},
      {"(Not \"x\")", "%E(L1 \"Not\" 0x80030806 ())"},
  });
}

// Lists are equal by content, not by identity. An error operand is passed on, so (Neq 1 (car 1))
// gives the error and not 1.
TEST(BuiltinTable, Comparisons) {
  // Values of different types still have an order here: () comes before a string.
  run_table({
      {"(= 1 1)", "1"},
      {"(Equ 1 2)", "0"},
      {"(= (list 1 2) (list 1 2))", "1"},
      {"(Neq 1 2)", "1"},
      {"(Neq 1 1)", "0"},
      {"(Neq 1 (car 1))", "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))"},
      {"(&lt; 1 2)", "1"},
      {"(Lt 2 1)", "0"},
      {"(> 1 2)", "0"},
      {"(Gt 3 2)", "1"},
      {"(&lt;= 2 2)", "1"},
      {"(Lteq 3 2)", "0"},
      {"(>= 2 2)", "1"},
      {"(Gteq 1 2)", "0"},
      {"(&lt; () \"s\")", "1"},
      {"(> \"b\" \"a\")", "1"},
  });
}

// Zero and negative waits both return (). The shell error names the position of the bad argument
// counted from 1, so the 5 after "a" is number 2.
TEST(BuiltinTable, SystemBuiltins) {
  // Parameters must be a list of symbols: a number in the list and a number instead of the list
  // give the same format error.
  run_table({
      {"(wait 0)", "()"},
      {"(wait -5)", "()"},
      {"(wait \"x\")", "%E(L1 \"wait\" 0x80030806 (\"typemissmatch\"))"},
      {"(wait (car 1))", "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))"},
      {"(shell \"echo \" \"hi\")", "()"},
      {"(shell \"a\" 5)", "%E(L1 \"shell\" 0x80030806 (\"type missmatch at argment \" 2))"},
      {"(lambda (1) 2)", "%E(L1 \"lambda\" 0x80030503 (\"format error in lambda argment\"))"},
      {"(lambda 5 1)", "%E(L1 \"lambda\" 0x80030503 (\"format error in lambda argment\"))"},
  });
}

}  // namespace
