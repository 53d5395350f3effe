// The cal builtins called in a token's environment: the error values for
// wrong arguments and attributes, the dim codes they refuse, and that a
// cal program reaches only the matrix builtins and the pure ones.
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "matrix/types/descriptors.h"
#include "runtime/charcode/code_manager.h"
#include "tests/matrix/core/matrix_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using matrix_test::code_of;
using matrix_test::in_task;
using matrix_test::make_matrix;
using matrix_test::Shape;

// The code of the error the form answers, 0 for null, 1 for another value.
std::uint32_t outcome(qnisp_env* env, const char* text) {
  qn_sexp* forms = sexp_commands(&utf8_cm, text, nullptr);
  EXPECT_EQ(get_type(forms), SEXP_PAIR) << text;
  qn_sexp* v = eval(env, as_pair(forms)->car);
  if (v == nullptr) return 0;
  return get_type(v) == SEXP_ERROR ? as_error(v)->code : 1;
}

TEST(CalBuiltins, ErrorValuesAndReach) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("cal builtins");
    Shape s{2, {16}, {1}, {2}};
    matrix* m = make_matrix(s);  // 5 levels
    dim_code* root_code = code_of(m, {4, 0});
    int r;
    i_lock_task(matrix_lock);
    matrix_node* root = _get_matrix_node(&r, m, root_code, 2);
    root->state = kNodeOk;
    i_unlock_task(matrix_lock, "test");
    // A token of our own, never queued: its node is the root.
    matrix_token t{};
    t.node = root;
    t.current_slot = 3;
    t.normal_jump = t.err_jump = t.normal_jump_status = t.err_jump_status = -1;
    qnisp_env* env = new_env(matrix_qn_env);
    as_table(env)->work = &t;
    struct Row { const char* text; std::uint32_t want; };
    const Row rows[] = {
        {"([mxFinish normal-jump=\"MI_VISU_1\" err-jump-status=\"MS_LOADING_ERR_1\"])", 0},
        {"([mxFinish err-jump=\"MI_NOPE\"])", kErrInvalidParameter},
        {"(mxCH \"one\")", kErrTypeMismatch},
        {"(mxCH 9)", kErrInvalidParameter},
        {"([mxCH type=\"parent\"] 0)", 0},  // the root has no parent
        {"([mxCH type=\"other\"] (quote (0 0 0)) 0)", kErrTypeMismatch},  // one coordinate too many
        {"([mxCH type=\"other\"] (quote (7 0)) 0)", kErrTypeMismatch},    // a level the matrix lacks
        {"([mxCH type=\"other\"] 5 0)", kErrTypeMismatch},
        {"(mxSet \"x\" 1)", kErrTypeMismatch},
        {"(mxSet 0 (quote (data (4 0) 12)))", kErrInvalidParameter},
        {"([mxTrigger access=\"MI_NOT\"])", kErrInvalidParameter},
        {"([mxTrigger type=\"other\"] 3)", kErrTypeMismatch},
        {"([mxLoad target=\"disk\"])", kErrInvalidParameter},
        {"(mxLoad)", kErrNotSupported},
        {"(mxSave)", kErrNotSupported},
        {"([mxThinnedOut type=\"median\"] 1)", kErrInvalidParameter},
        {"([mxThinnedOut channel=\"7\"] (quote (data)))", kErrInvalidParameter},
        {"(mxThinnedOut (quote (nothing 1)))", kErrTypeMismatch},
        {"(+ 1 2)", 1},
        {"(OpenInterpreter)", kErrUndefinedSymbol},
        {"(OpenSession)", kErrUndefinedSymbol},
    };
    for (const Row& row : rows) EXPECT_EQ(outcome(env, row.text), row.want) << row.text;
    EXPECT_EQ(t.normal_jump, MI_VISU_1);
    EXPECT_EQ(t.err_jump_status, kNodeLoadingError);
    EXPECT_EQ(t.err_jump, -1);  // the refused mxFinish set nothing
    // Outside a token the builtins answer null.
    EXPECT_EQ(outcome(new_env(matrix_qn_env), "(mxCH 0)"), 0u);
    free_dim_code(root_code);
    i_lock_task(matrix_lock);
    root->state = kNodeOk;
    i_unlock_task(matrix_lock, "test");
  }));
}

}  // namespace
