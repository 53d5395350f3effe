// The evaluator's native interface: single-attribute substitution for the
// toolkit bindings, lambdas whose parameters are one symbol, function
// values of an unknown kind, and forms at the addresses of freed ones.
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using eval_test::in_task;
using eval_test::LStr;

// Narrows each character to one byte, so it is faithful only for ASCII text. Null gives an empty
// string, so an unexpected null result fails a comparison instead of crashing the test.
std::string ascii(const l_char* text) {
  std::string s;
  for (; text != nullptr && *text != 0; ++text) s.push_back(static_cast<char>(*text));
  return s;
}

// One error slot goes through all the calls in turn, so each check also covers what a call does
// with the value the previous one left there.
TEST(EvalApi, EvalCarret) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("eval_carret");
    qnisp_env* env = new_env(Env1);
    set_env(env, LStr("n"), get_integer(5, LStr("cm")));
    set_env(env, LStr("f"), get_floating(2.5, nullptr));
    set_env(env, LStr("l"), List(get_integer(1, nullptr), kListEnd));
    qn_sexp* form = get_symbol(LStr("here"));
    qn_sexp* error = form;  // must be cleared on success

    LStr plain("plain");
    // Compares addresses, not characters: text without a leading caret comes back as the caller's
    // own buffer.
    EXPECT_EQ(eval_carret(&error, env, plain, form), static_cast<const l_char*>(plain));
    EXPECT_EQ(error, nullptr);
    // A doubled caret is an escape: one caret is dropped and the rest is not looked up, so no
    // binding of x is needed.
    EXPECT_EQ(ascii(eval_carret(&error, env, LStr("^^x"), form)), "^x");
    EXPECT_EQ(ascii(eval_carret(&error, env, LStr("^n"), form)), "5cm");
    EXPECT_EQ(ascii(eval_carret(&error, env, LStr("^f"), form)), "2.500000");
    EXPECT_EQ(error, nullptr);

    EXPECT_EQ(eval_carret(&error, env, LStr("^missing"), form), nullptr);
    // A failed ASSERT leaves only the lambda, which is enough to keep as_error from being applied
    // to a value of another type.
    ASSERT_EQ(raw_type(error), SEXP_ERROR);
    EXPECT_EQ(as_error(error)->code, kErrUndefinedSymbol);
    EXPECT_EQ(ascii(as_error(error)->function_name), "eval(symbol)");

    // The slot still holds the undefined-symbol error here, so the different code below shows that
    // a new failure replaces an old one.
    EXPECT_EQ(eval_carret(&error, env, LStr("^l"), form), nullptr);
    ASSERT_EQ(raw_type(error), SEXP_ERROR);
    EXPECT_EQ(as_error(error)->code, kErrTypeMismatch);
    EXPECT_EQ(ascii(as_string(car(as_error(error)->detail))->text), "symbol attr field:type missmatch");
    // The detail list carries the message first, then the attribute text as written, caret
    // included.
    EXPECT_EQ(ascii(as_string(get_el(as_error(error)->detail, 1))->text), "^l");
  }));
}

TEST(EvalApi, LambdaWithASymbolForParametersTakesTheWholeForm) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("lambda symbol");
    qnisp_env* env = new_env(Env1);
    qn_sexp* all = get_symbol(LStr("all"));
    // Made without a native function, then turned into a lambda by setting its kind, parameters
    // and body by hand. The limits 1 and 255 count the head, so (g 1 2) has length 3.
    qn_sexp* function = get_func_prim(nullptr, 1, nullptr, 1, 255);
    as_function(function)->kind = kFuncLambda;
    as_function(function)->parameters = all;
    as_function(function)->body = List(all, kListEnd);
    set_env(env, LStr("g"), function);
    qn_sexp* form = List(get_symbol(LStr("g")), get_integer(1, nullptr), get_integer(2, nullptr), kListEnd);
    qn_sexp* result = eval(env, form);
    ASSERT_EQ(list_length(result), 3);  // (g 1 2), the arguments evaluated
    EXPECT_EQ(ascii(as_symbol(car(result))->name), "g");
    EXPECT_EQ(as_integer(get_el(result, 2))->value, 2);
  }));
}

TEST(EvalApi, UnknownFunctionKind) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("unknown kind");
    qnisp_env* env = new_env(Env1);
    // A minimum length of 1 lets the one-item form (odd) pass the length check, so evaluation gets
    // as far as the kind.
    qn_sexp* function = get_func_prim(nullptr, 0, nullptr, 1, 255);
    as_function(function)->kind = 9;
    set_env(env, LStr("odd"), function);
    qn_sexp* form = List(get_symbol(LStr("odd")), kListEnd);
    qn_sexp* result = eval(env, form);
    ASSERT_EQ(raw_type(result), SEXP_ERROR);
    EXPECT_EQ(as_error(result)->code, kErrUnknownFuncKind);
    EXPECT_EQ(ascii(as_string(car(as_error(result)->detail))->text), "eval:unsupport lambda");
    // Pointer equality: the error holds the very form that was evaluated, not a copy.
    EXPECT_EQ(get_el(as_error(result)->detail, 1), form);
  }));
}

// The evaluator remembers the lengths of the forms it applied by their
// address. Forms of two lengths made and freed by turns come back at each
// other's addresses; each is measured for what it is.
TEST(EvalApi, AFormAtTheAddressOfAFreedOneIsMeasuredAnew) {
  ASSERT_TRUE(in_task([] {
    GcScope outer("form lengths");
    qnisp_env* env = new_env(Env1);
    // The keys outlive their forms, so they serve only as addresses and must not be dereferenced.
    std::map<const qn_sexp*, int> length_at;
    // Shows that the case really arose; without it the test could pass with no address ever
    // reused.
    int reused_with_other_length = 0;
    for (int i = 0; i < 200; ++i) {
      // Length changes every three rounds and padding every round: i = 1 gives a short form after
      // one extra pair, i = 4 a longer one after one pair.
      bool longer = (i / 3) % 2 == 1;
      {
        GcScope scope("form");
        // A few pairs first, so that the forms' cells fall on each other's.
        for (int k = 0; k < i % 3; ++k) cons(nullptr, nullptr);
        qn_sexp* quoted = List(get_symbol(LStr("quote")), List(get_integer(5, nullptr), kListEnd), kListEnd);
        // car accepts exactly two items, head included. A stale length would therefore show: three
        // items taken for two would escape the length error, and two taken for three would raise
        // it.
        qn_sexp* form = longer ? List(get_symbol(LStr("car")), quoted, get_integer(1, nullptr), kListEnd)
                               : List(get_symbol(LStr("car")), quoted, kListEnd);
        // The lookup must come before the store below, which overwrites the length last seen at
        // this address.
        auto known = length_at.find(form);
        if (known != length_at.end() && known->second != list_length(form)) ++reused_with_other_length;
        length_at[form] = list_length(form);
        qn_sexp* result = eval(env, form);
        if (longer) {
          ASSERT_EQ(raw_type(result), SEXP_ERROR) << i;
          EXPECT_EQ(as_error(result)->code, kErrFormLength) << i;
        } else {
          ASSERT_EQ(raw_type(result), SEXP_INTEGER) << i;
          EXPECT_EQ(as_integer(result)->value, 5) << i;
        }
      }
      // Runs after the inner scope has closed, so that this round's form can be freed and its
      // address used again.
      gc_tick_notin_tick(nullptr, 0);
    }
#if !defined(KELDAR_SANITIZE)
    // (The sanitizer holds freed blocks back from reuse.)
    EXPECT_GT(reused_with_other_length, 0) << length_at.size() << " addresses";
#endif
  }));
}

TEST(EvalApi, RegistrationOfTheCoreBuiltins) {
  ASSERT_TRUE(in_task([] {
    // Env0 holds the core; save, shell, wait and lambda only Env1.
    for (const char* name : {"list", "/", "define", "while", "Neq", ">=", "+", "-", "set", "quote", "if", "append",
                             "cons", "let", "cdr", "car", "and", "not", "Xor", "Not", "While", "For", "Append"}) {
      qn_sexp* f = get_env_symbol(Env0, LStr(name));
      EXPECT_EQ(raw_type(f), SEXP_FUNCTION) << name;
    }
    for (const char* name : {"save", "shell", "wait", "lambda"}) {
      EXPECT_EQ(get_env_symbol(Env0, LStr(name)), nullptr) << name;
      EXPECT_EQ(raw_type(get_env_symbol(Env1, LStr(name))), SEXP_FUNCTION) << name;
    }
    qn_sexp* define = get_env_symbol(Env0, LStr("define"));
    EXPECT_EQ(as_function(define)->eval_args, 0);
    // Lengths count the head: (define n 0) is the shortest form allowed, and -1 below means no
    // maximum.
    EXPECT_EQ(as_function(define)->min_length, 3);
    EXPECT_EQ(as_function(define)->max_length, -1);
    qn_sexp* sub = get_env_symbol(Env0, LStr("-"));
    EXPECT_EQ(as_function(sub)->eval_args, 1);
    EXPECT_EQ(as_function(sub)->min_length, 2);
    EXPECT_EQ(as_function(sub)->max_length, 3);
    // The loops carry the loop environment, which alone binds the exits.
    qn_sexp* for_loop = get_env_symbol(Env0, LStr("For"));
    // Checked first because the next line searches this environment for Break.
    ASSERT_NE(as_function(for_loop)->bound, nullptr);
    EXPECT_EQ(raw_type(get_env_symbol(as_function(for_loop)->bound, LStr("Break"))), SEXP_FUNCTION);
    EXPECT_EQ(get_env_symbol(Env0, LStr("Break")), nullptr);
  }));
}

}  // namespace
