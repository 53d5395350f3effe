// The evaluator hands the arithmetic, comparison and two-item list builtins
// two evaluated arguments directly. Every such call must give what the builtin gives the
// form of evaluated arguments: `general` calls the builtin's native
// function on that form, the road every other call takes.
#include "lang/builtin/builtins.h"
#include "lang/eval/eval.h"
#include "lang/eval/eval_shortcut.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using eval_test::LStr;
using eval_test::run;

// (general f a b): f's native function applied to (f a b), all evaluated.
QN_NATIVE(general) {
  qn_sexp* function = get_el(form, 1);
  if (get_type(function) != SEXP_FUNCTION || as_function(function)->kind != kFuncPrimitive) return nullptr;
  const qn_function* f = as_function(function);
  qn_sexp* call = cons(function, as_pair(as_pair(form)->cdr)->cdr);
  return f->native(env, call, f->bound, nullptr, f->user_data);
}

// (own_items f a b): f's native function applied to the form (f a b) as it
// stands, for builtins that evaluate their own items.
QN_NATIVE(own_items) {
  qn_sexp* function = eval(env, get_el(form, 1));
  if (get_type(function) != SEXP_FUNCTION || as_function(function)->kind != kFuncPrimitive) return nullptr;
  const qn_function* f = as_function(function);
  qn_sexp* call = cons(function, as_pair(as_pair(form)->cdr)->cdr);
  return f->native(env, call, f->bound, nullptr, f->user_data);
}

void bind_general(qnisp_env* env) {
  set_env(env, LStr("general"), get_func_prim(&general, 1, nullptr, 4, 4));
  set_env(env, LStr("own_items"), get_func_prim(&own_items, 0, nullptr, 4, 4));
  set_env(env, LStr("bound"), cons(get_integer(5, nullptr), nullptr));
}

TEST(EvalShortcut, TwoArgumentCallsGiveWhatTheBuiltinGivesTheForm) {
  const char* const operators[] = {"+", "-",  "*", "/",  "div", "rem", "and", "or", "xor", "And",
                                   "Or", "Xor", "=", "<",  "<=",  ">",   ">=",  "add", "sub", "mul"};
  const char* const operands[] = {"7",    "-3",     "2147483647", "4294967297", "0",   "1.5",
                                  "0.0",  "1m",     "2cm",        "3kg",        "2.5m", "\"a\"",
                                  "\"b\"", "(quote (1 2))", "(quote s)", "()"};
  int checked = 0;
  ASSERT_TRUE(eval_test::in_task([&] {
    for (const char* op : operators) {
      for (const char* a : operands) {
        for (const char* b : operands) {
          std::string operand_text = std::string(a) + " " + b;
          std::string direct = run("(" + std::string(op) + " " + operand_text + ")");
          std::string through_form = run("(general " + std::string(op) + " " + operand_text + ")", &bind_general);
          ASSERT_EQ(direct, through_form) << "(" << op << " " << operand_text << ")";
          ++checked;
        }
      }
    }
  }));
  EXPECT_EQ(checked, 20 * 16 * 16);
}

// cons and append evaluate their own items; handed the two values, they
// give what they give the form, errors (and which of two comes first)
// included.
TEST(EvalShortcut, ListBuiltinsGiveWhatTheyGiveTheForm) {
  const char* const operators[] = {"cons", "append"};
  const char* const operands[] = {"7",     "\"a\"",          "()",      "(quote (1 2))", "(quote s)",
                                  "bound", "(list 3 (list 4))", "nowhere", "(car 1 2 3)",  "2.5m"};
  ASSERT_TRUE(eval_test::in_task([&] {
    for (const char* op : operators) {
      for (const char* a : operands) {
        for (const char* b : operands) {
          std::string operand_text = std::string(a) + " " + b;
          std::string direct = run("(" + std::string(op) + " " + operand_text + ")", &bind_general);
          std::string through_form = run("(own_items " + std::string(op) + " " + operand_text + ")", &bind_general);
          ASSERT_EQ(direct, through_form) << "(" << op << " " << operand_text << ")";
        }
      }
    }
  }));
}

// Conditions of if and while decided without the comparison's value give
// the branch the value would have chosen, errors included.
TEST(EvalShortcut, ConditionsDecideAsTheComparisonsValueWould) {
  const char* const operators[] = {"=", "<", "<=", ">", ">=", "Lt", "Gteq", "+"};
  const char* const operands[] = {"7",   "-3",  "2147483648", "4294967296", "0",      "1.5",  "0.0",
                                  "1m",  "2cm", "\"a\"",      "(quote s)",  "nowhere", "-1.5"};
  ASSERT_TRUE(eval_test::in_task([&] {
    for (const char* op : operators) {
      for (const char* a : operands) {
        for (const char* b : operands) {
          std::string test = std::string(op) + " " + a + " " + b;
          std::string direct = run("(if (" + test + ") \"yes\" \"no\")");
          std::string through_value = run("(if (general " + test + ") \"yes\" \"no\")", &bind_general);
          ASSERT_EQ(direct, through_value) << test;
          // A loop whose condition holds ends at the error of its third round.
          const std::string body = ") (set n (+ n 1)) (if (&lt; 2 n) (car 1 2 3) n))";
          ASSERT_EQ(run("(define n 0) (while (" + test + body),
                    run("(define n 0) (while (general " + test + body, &bind_general))
              << test;
        }
      }
    }
  }));
}

TEST(EvalShortcut, OnlyTheArithmeticComparisonAndListBuiltinsHaveOne) {
  eval_test::start();
  EXPECT_NE(binary_shortcut_of(&qz_add), nullptr);
  EXPECT_NE(binary_shortcut_of(&qz_geq), nullptr);
  EXPECT_NE(binary_shortcut_of(&qz_cons), nullptr);
  EXPECT_EQ(binary_shortcut_of(&qz_Neq), nullptr);
  EXPECT_EQ(binary_shortcut_of(&qz_list), nullptr);  // any number of items
  EXPECT_EQ(binary_shortcut_of(&general), nullptr);
}

}  // namespace
