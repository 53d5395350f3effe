// Deeply nested forms and long environment chains give error values or
// results, never a crash: the evaluator stops a form nested too deep, and
// the library's own walks (sizes, parent chains) keep their state off the
// stack.
#include "lang/eval/eval.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

qn_sexp* sym(const char* name) { return get_symbol(to_l_string(std_cm, name)); }

// (head ... (head ... x)) nested `depth` times, each level built by `wrap`.
template <typename Wrap>
qn_sexp* nested(int depth, qn_sexp* inner, Wrap wrap) {
  qn_sexp* form = inner;
  for (int i = 0; i < depth; ++i) form = wrap(form);
  return form;
}

// Deeper than a task's stack lets the evaluator go.
constexpr int kDeepForms = 40000;
// Longer than any chain a program builds by calls.
constexpr int kDeep = 200000;

// Nested a few thousand deep, each builtin still gives its value.
TEST(DeepInput, NestedFormsKeepTheirValue) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    GcScope scope("nested forms");
    qnisp_env* env = new_env(Env1);
    qn_sexp* one = get_integer(1, nullptr);
    struct shape {
      const char* name;
      qn_sexp* form;
      const char* value;
    };
    constexpr int kNested = 5000;
    const shape shapes[] = {
        {"If", nested(kNested, one, [&](qn_sexp* f) { return List(sym("If"), one, List(sym("Then"), f, kListEnd), kListEnd); }), "1"},
        {"Sequence", nested(kNested, one, [&](qn_sexp* f) { return List(sym("Sequence"), nullptr, f, kListEnd); }), "1"},
        {"Let", nested(kNested, one, [&](qn_sexp* f) { return List(sym("Let"), f, kListEnd); }), "1"},
        {"Switch", nested(kNested, one, [&](qn_sexp* f) {
           return List(sym("Switch"), List(sym("Case"), one, f, kListEnd), kListEnd);
         }), "1"},
        {"IfDef", nested(kNested, one, [&](qn_sexp* f) { return List(sym("IfDef"), sym("unbound-name"), f, kListEnd); }), "1"},
    };
    for (const shape& s : shapes) {
      SCOPED_TRACE(s.name);
      qn_sexp* result = eval(env, s.form);
      ASSERT_EQ(get_type(result), SEXP_INTEGER);
      EXPECT_EQ(as_integer(result)->value, 1);
    }
  }));
}

// Nested deeper than the task's stack lets the evaluator go: the depth
// error comes back through every level of If and Let unchanged.
TEST(DeepInput, TooDeepGivesTheDepthError) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    GcScope scope("too deep");
    qnisp_env* env = new_env(Env1);
    qn_sexp* one = get_integer(1, nullptr);
    qn_sexp* form = nested(kDeepForms, one, [&](qn_sexp* f) {
      return List(sym("Let"), List(sym("If"), one, List(sym("Then"), f, kListEnd), kListEnd), kListEnd);
    });
    qn_sexp* result = eval(env, form);
    ASSERT_EQ(get_type(result), SEXP_ERROR);
    EXPECT_EQ(as_error(result)->code, kErrEvalTooDeep);
    // ErrHandler turns it into an ordinary list at the level that meets it.
    qn_sexp* caught = eval(env, nested(kDeepForms, one, [&](qn_sexp* f) { return List(sym("ErrHandler"), f, kListEnd); }));
    EXPECT_EQ(get_type(caught), SEXP_PAIR);
  }));
}

TEST(DeepInput, LongChainsAndDeepValues) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    GcScope scope("long chains");
    // A parent chain of 200,000 tables: the cycle check walks it without
    // recursion, and refuses closing it into a ring.
    qnisp_env* top = new_env(Env0);
    qnisp_env* bottom = top;
    for (int i = 0; i < kDeep; ++i) bottom = new_env(bottom);
    qnisp_env* env = new_env(Env1);
    set_env(env, to_l_string(std_cm, "top"), get_env(top));
    set_env(env, to_l_string(std_cm, "bottom"), get_env(bottom));
    EXPECT_EQ(eval_test::run("(code (ErrHandler (SetParentEnvironment top bottom)))",
                             [&](qnisp_env* e) {
                               set_env(e, to_l_string(std_cm, "top"), get_env(top));
                               set_env(e, to_l_string(std_cm, "bottom"), get_env(bottom));
                               eval_text(e, "(Define code () (Arguments e) (car (cdr (cdr (cdr (cdr (cdr e)))))))",
                                         "setup", nullptr);
                             }),
              "-2147220221");
    // GetSize of a list nested 200,000 deep.
    qn_sexp* deep = nested(kDeep, get_integer(1, nullptr), [](qn_sexp* f) { return cons(f, nullptr); });
    set_env(env, to_l_string(std_cm, "deep"), deep);
    qn_sexp* size = eval(env, List(sym("GetSize"), sym("deep"), kListEnd));
    ASSERT_EQ(get_type(size), SEXP_INTEGER);
    EXPECT_EQ(as_integer(size)->value, 8);
  }));
}

}  // namespace
