// Values nested deeper than any native stack: the comparisons and quoting
// that walk them give a result or the "evaluation too deep" error value,
// never a stack overflow; recursive QN functions reach the depth a task's
// stack promises.
#include "lang/builtin/builtins.h"
#include "lang/heap/gc.h"
#include "lang/ops/ops.h"
#include "lang/reader/read_context.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using eval_test::in_task;
using eval_test::run;

// Defines a and b as two equal lists nested `depth` deep in their first
// elements, (((...(x)...))), and c as one that differs at the bottom.
std::string nested_lists(int depth) {
  return "(define a (quote x)) (define b (quote x)) (define c (quote y)) (define i 0) "
         "(while (&lt; i " +
         std::to_string(depth) +
         ") (set a (list a)) (set b (list b)) (set c (list c)) (set i (+ i 1))) ";
}

// The printed lines after the set-up's five results.
std::string after_setup(const std::string& printed) {
  std::size_t at = 0;
  for (int line = 0; line < 5; ++line) at = printed.find('\n', at) + 1;
  return printed.substr(at);
}

TEST(DeepValues, ComparisonsOfListsNested3000Deep) {
  ASSERT_TRUE(in_task([] {
    std::string printed = run(nested_lists(3000) + "(= a b) (Neq a b) (= a c) (Lt a c) (Lteq a b) (Lt c a)");
    EXPECT_EQ(after_setup(printed), "1\n0\n0\n1\n1\n0");
  }));
}

TEST(DeepValues, ComparisonsBeyondTheStackGiveTheTooDeepError) {
  ASSERT_TRUE(in_task([] {
    std::string printed = after_setup(run(nested_lists(1000000) + "(= a b) (Neq a b) (Lt a c) (Lteq a b) (+ 1 2)"));
    std::size_t at = 0;
    for (int form = 0; form < 4; ++form) {
      const std::string too_deep = "%E(L1 \"eval\" 0x80030403 (\"evaluation too deep\"";
      EXPECT_EQ(printed.compare(at, too_deep.size(), too_deep), 0)
          << form << ": " << printed.substr(at, 80);
      at = printed.find('\n', at) + 1;
    }
    EXPECT_EQ(printed.substr(at), "3");
  }));
}

// A 999-deep literal quoted at the bottom of 50 nested calls.
TEST(DeepValues, QuotingADeepLiteralInsideCalls) {
  std::string literal;
  for (int i = 0; i < 999; ++i) literal += "(";
  literal += "x";
  for (int i = 0; i < 999; ++i) literal += ")";
  reader_limits saved = get_reader_limits();
  reader_limits deeper = saved;
  deeper.max_depth = 2000;
  set_reader_limits(deeper);
  ASSERT_TRUE(in_task([&] {
    std::string printed = run("(define (f n) (if (= n 0) (quote " + literal + ") (f (- n 1)))) (= (f 50) (quote " +
                              literal + "))");
    EXPECT_EQ(printed, "^f\n1");
  }));
  set_reader_limits(saved);
}

TEST(DeepValues, QuotingBeyondTheStackGivesTheTooDeepError) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("deep quote");
    qn_sexp* deep = get_symbol(eval_test::LStr("x"));
    for (int i = 0; i < 1000000; ++i) deep = cons(deep, nullptr);
    gc_set(deep, &gc_qz_sexp);
    qn_sexp* copy = qz_quote_trace(Env1, deep, nullptr);
    ASSERT_EQ(get_type(copy), SEXP_ERROR);
    EXPECT_EQ(as_error(copy)->code, 0x80030403u);
  }));
}

// The native structural comparison needs no stack for depth.
TEST(DeepValues, StructuralComparisonOfDeepLists) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("deep cmp_sexp");
    qn_sexp* a = get_integer(1, nullptr);
    qn_sexp* b = get_integer(1, nullptr);
    for (int i = 0; i < 1000000; ++i) {
      a = cons(a, nullptr);
      b = cons(b, nullptr);
    }
    gc_set(a, &gc_qz_sexp);
    gc_set(b, &gc_qz_sexp);
    EXPECT_EQ(cmp_sexp(a, b), 0);
    as_integer(as_pair(as_pair(b)->car)->car)->value = 1;  // still equal at the top
    qn_sexp* c = get_integer(2, nullptr);
    for (int i = 0; i < 1000000; ++i) c = cons(c, nullptr);
    gc_set(c, &gc_qz_sexp);
    EXPECT_EQ(cmp_sexp(a, c), -1);
  }));
}

// A task's stack holds 10,000 levels of a one-argument recursive function
// (2,000 in the sanitizer build, whose frames are several times larger).
TEST(DeepValues, RecursionDepthOfATask) {
#if defined(KELDAR_SANITIZE)
  const int depth = 2000;
#else
  const int depth = 10000;
#endif
  ASSERT_TRUE(in_task([&] {
    EXPECT_EQ(run("(define (down n) (if (&lt; n 1) 0 (+ 1 (down (- n 1))))) (down " + std::to_string(depth) + ")"),
              "^down\n" + std::to_string(depth));
  }));
}

}  // namespace
