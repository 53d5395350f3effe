// mxAdd and mxDiff: a parent combined with a child of a one-dimensional
// matrix, the differences taken and applied back, and the error values.
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "matrix/types/descriptors.h"
#include "matrix/types/rgb.h"
#include "runtime/charcode/code_manager.h"
#include "tests/matrix/core/matrix_support.h"
#include "tests/matrix/ops/int16_vector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using matrix_test::in_task;

using matrix_test::int16_vector;
using matrix_test::values_of;

// A channel read: (data (level x) pointer).
qn_sexp* read_of(std::int64_t level, std::int64_t x, void* block) {
  return list(n_get_symbol("data"), list(get_integer(level, nullptr), get_integer(x, nullptr)), get_ptr(block, nullptr));
}

qn_sexp* call(qnisp_env* env, const char* head, qn_sexp* a, qn_sexp* b) {
  qn_sexp* forms = sexp_commands(&utf8_cm, head, nullptr);
  qn_sexp* h = as_pair(as_pair(forms)->car)->car;
  return eval(env, list(h, list(n_get_symbol("quote"), a), list(n_get_symbol("quote"), b)));
}

TEST(ArithmeticBuiltins, ParentAndChildOfOneDimension) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("arithmetic");
    matrix_test::Shape s{2, {64}, {1}, {3}};
    matrix* m = matrix_test::make_matrix(s);
    dim_code* code = matrix_test::code_of(m, {0, 8});
    int r;
    i_lock_task(matrix_lock);
    matrix_node* node = _get_matrix_node(&r, m, code, 2);
    i_unlock_task(matrix_lock, "test");
    matrix_token t{};
    t.node = node;
    t.current_slot = 3;
    qnisp_env* env = new_env(matrix_qn_env);
    as_table(env)->work = &t;
    // The level-1 parent covers level-0 elements 0-15; the child at 8 sits
    // in its elements 4-7, each parent element over two child elements.
    void* parent = int16_vector({100, 200, 300, 400, 500, 600, 700, 800});
    void* child = int16_vector({1, 2, 3, 4, 5, 6, 7, 8});
    qn_sexp* sum = call(env, "(mxAdd)", read_of(1, 0, parent), read_of(0, 8, child));
    EXPECT_EQ(values_of(sum), (std::vector<std::int16_t>{501, 502, 603, 604, 705, 706, 807, 808}));
    EXPECT_EQ(as_integer(get_el(get_el(sum, 1), 1))->value, 8);
    // Differences from the parent, applied again, give the child back.
    qn_sexp* diff = call(env, "([mxDiff option=\"TRUNC\"])", read_of(1, 0, parent), read_of(0, 8, child));
    EXPECT_EQ(values_of(diff), (std::vector<std::int16_t>{499, 498, 597, 596, 695, 694, 793, 792}));
    qn_sexp* back = call(env, "(mxDiff)", read_of(1, 0, parent), read_of(0, 8, as_pointer(get_el(diff, 2))->target));
    EXPECT_EQ(values_of(back), (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Saturation at the type's limits.
    void* big = int16_vector({32000, 32000, 32000, 32000, 32000, 32000, 32000, 32000});
    EXPECT_EQ(values_of(call(env, "(mxAdd)", read_of(1, 0, big), read_of(0, 8, big))),
              (std::vector<std::int16_t>(8, 32767)));
    // Errors: a lower-case option, other element types, types without add,
    // a coarser b.
    qn_sexp* bad = call(env, "([mxAdd option=\"trunc\"])", read_of(1, 0, parent), read_of(0, 8, child));
    EXPECT_EQ(as_error(bad)->code, kErrInvalidParameter);
    const std::int32_t sizes[1] = {8};
    vector_shape shape{1, sizes, nullptr, nullptr};
    void* wide = mx_type_int32_v.alloc(&mx_type_int32_v, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
    void* rgb = mx_type_RGB_v.alloc(&mx_type_RGB_v, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
    EXPECT_EQ(as_error(call(env, "(mxAdd)", read_of(1, 0, wide), read_of(0, 8, child)))->code, kErrTypeMismatch);
    EXPECT_EQ(as_error(call(env, "(mxDiff)", read_of(1, 0, rgb), read_of(0, 8, rgb)))->code, kErrTypeMismatch);
    EXPECT_EQ(as_error(call(env, "(mxAdd)", read_of(0, 8, child), read_of(1, 0, parent)))->code, kErrTypeMismatch);
    for (void* b : {parent, child, big, wide, rgb}) mxt_free_data(nullptr, b);
  }));
}

}  // namespace

namespace {

TEST(ArithmeticBuiltins, ThinnedOutRepresentativeFromOneOne) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("thinned out");
    // Two dimensions of divide 1 and 4 x 4 blocks: the level-1 node over
    // the child at (0 0) holds one element per 2 x 2 cell of it.
    matrix_test::Shape s{2, {8, 8}, {1, 1}, {2, 2}};
    matrix* m = matrix_test::make_matrix(s);
    dim_code* code = matrix_test::code_of(m, {1, 0, 0});
    int r;
    i_lock_task(matrix_lock);
    matrix_node* node = _get_matrix_node(&r, m, code, 2);
    i_unlock_task(matrix_lock, "test");
    matrix_token t{};
    t.node = node;
    t.current_slot = 3;
    qnisp_env* env = new_env(matrix_qn_env);
    as_table(env)->work = &t;
    const std::int32_t sizes[2] = {4, 4};
    vector_shape shape{2, sizes, nullptr, nullptr};
    void* child = mx_type_int16_v.alloc(&mx_type_int16_v, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
    for (int k = 0; k < 16; ++k) {
      const auto v = static_cast<std::int16_t>(10 * (k / 4) + k % 4);  // 10 x row + column
      std::memcpy(vec_data(child) + 2 * k, &v, 2);
    }
    qn_sexp* target = list(n_get_symbol("data"),
                           list(get_integer(0, nullptr), get_integer(0, nullptr), get_integer(0, nullptr)),
                           get_ptr(child, nullptr));
    qn_sexp* forms = sexp_commands(&utf8_cm, "([mxThinnedOut type=\"representative\"])", nullptr);
    qn_sexp* head = as_pair(as_pair(forms)->car)->car;
    qn_sexp* answer = eval(env, list(head, list(n_get_symbol("quote"), target),
                                     list(n_get_symbol("quote"), list(get_integer(1, nullptr), get_integer(1, nullptr)))));
    ASSERT_EQ(get_type(answer), SEXP_PAIR);
    void* parent = as_pointer(get_el(answer, 2))->target;
    ASSERT_EQ(vec_size(parent, 0), 4);
    std::int16_t got[4];
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) std::memcpy(&got[2 * j + i], vec_data(parent) + 2 * (4 * j + i), 2);
    // Element (1, 1) of each cell: rows 1 and 3, columns 1 and 3.
    EXPECT_EQ(got[0], 11);
    EXPECT_EQ(got[1], 13);
    EXPECT_EQ(got[2], 31);
    EXPECT_EQ(got[3], 33);
    mxt_free_data(nullptr, child);
  }));
}

}  // namespace
