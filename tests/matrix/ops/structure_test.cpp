// mxCompound and mxSeparate (the item bytes, the values back, damaged
// records), mxSquash and mxStuffing on the index examples.
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "matrix/ops/block_type.h"
#include "matrix/types/descriptors.h"
#include "runtime/charcode/code_manager.h"
#include "tests/matrix/core/matrix_support.h"
#include "tests/matrix/ops/int16_vector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using matrix_test::in_task;
using bytes = std::vector<unsigned char>;

// Language values are packed into byte records and unpacked again, and regularly spaced elements
// of vector blocks are overwritten, with the builtins called through the evaluator. A test first
// gets a token and its environment from make_env, passes operands through call, which quotes them,
// and reads the answer with record_bytes or values_of. The token's node supplies the matrix
// geometry, and its divide of 1 is what makes every second element the one replaced.
struct token_env {
  matrix_token token{};
  qnisp_env* env = nullptr;
};

// A token on a node of a 1-D matrix of divide 1 and 8-element blocks.
token_env* make_env() {
  // Block bits of 3 give 8 elements, so the code {0, 8} below names the second block of level 0.
  matrix_test::Shape s{2, {64}, {1}, {3}};
  matrix* m = matrix_test::make_matrix(s);
  dim_code* code = matrix_test::code_of(m, {0, 8});
  int r;
  i_lock_task(matrix_lock);
  matrix_node* node = _get_matrix_node(&r, m, code, 2);
  i_unlock_task(matrix_lock, "test");
  // The environment stores the address of the token, so the pair lives on the heap; a local would
  // be gone when the function returns.
  auto* te = new token_env;
  te->token.node = node;
  te->token.current_slot = 3;
  te->env = new_env(matrix_qn_env);
  as_table(te->env)->work = &te->token;
  return te;
}

qn_sexp* quoted(qn_sexp* v) { return list(n_get_symbol("quote"), v); }

qn_sexp* call(qnisp_env* env, const char* name, std::vector<qn_sexp*> operands) {
  qn_sexp* args = nullptr;
  // The list is built from the last operand to the first because cons puts new items in front. No
  // operands leave args null, a call without arguments.
  for (auto it = operands.rbegin(); it != operands.rend(); ++it) args = cons(quoted(*it), args);
  return eval(env, cons(n_get_symbol(name), args));
}

bytes record_bytes(qn_sexp* answer) {
  EXPECT_EQ(get_type(answer), SEXP_PAIR);
  // The EXPECT above does not stop the function, so a wrong answer must leave here before it is
  // read as a pair.
  if (get_type(answer) != SEXP_PAIR) return {};
  auto* r = static_cast<mx_block_record*>(as_pointer(get_el(answer, 2))->target);
  EXPECT_TRUE(is_block_record(r));
  return bytes(r->data, r->data + r->length);
}

using matrix_test::int16_vector;
using matrix_test::values_of;

TEST(StructureBuiltins, CompoundOfIntegerOne) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("compound");
    token_env* te = make_env();
    // The value fills the last eight bytes, high byte first, which puts the 1 at the very end of
    // the 11.
    EXPECT_EQ(record_bytes(call(te->env, "mxCompound", {get_integer(1, nullptr)})),
              (bytes{5, 0x00, 0x09, 0, 0, 0, 0, 0, 0, 0, 1}));
  }));
}

TEST(StructureBuiltins, SeparateGivesTheValuesBackLastFirst) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("separate");
    token_env* te = make_env();
    void* v = int16_vector({1, -2, 300});
    const unsigned char raw[] = {'z', 'y'};
    qn_sexp* packed = call(te->env, "mxCompound",
                           {get_integer(-7, nullptr), get_floating(2.5, nullptr), n_get_string("text"),
                            get_ptr(v, nullptr), get_raw(raw, 2)});
    ASSERT_EQ(get_type(packed), SEXP_PAIR);
    qn_sexp* values = call(te->env, "mxSeparate", {packed});
    ASSERT_EQ(list_length(values), 5);
    // The last item first: the block record, the vector, text, 2.5, -7.
    EXPECT_EQ(record_bytes(get_el(values, 0)), (bytes{'z', 'y'}));
    EXPECT_EQ(values_of(get_el(values, 1)), (std::vector<std::int16_t>{1, -2, 300}));
    ASSERT_EQ(get_type(get_el(values, 2)), SEXP_STRING);
    EXPECT_EQ(std::string(n_string(&utf8_cm, as_string(get_el(values, 2))->text)), "text");
    ASSERT_EQ(get_type(get_el(values, 3)), SEXP_FLOATING);
    // 2.5 is exact in binary, so plain equality is enough.
    EXPECT_EQ(as_floating(get_el(values, 3))->value, 2.5);
    ASSERT_EQ(get_type(get_el(values, 4)), SEXP_INTEGER);
    EXPECT_EQ(as_integer(get_el(values, 4))->value, -7);
    // Items cut short or longer than the record: error values.
    const unsigned char cut[] = {5, 0x00, 0x09, 0, 0, 0};
    // The length field 0x3FFF claims 16383 bytes, and two follow.
    const unsigned char beyond[] = {13, 0x3F, 0xFF, 1, 2};
    // After the int16 vector code 0x13 only 7 bytes are left, fewer than the 8 that the smallest
    // vector header takes.
    const unsigned char vector_garbage[] = {0x13, 4, 0x00, 0x06, 1, 2, 3, 4};
    // The sizes are taken while the arrays are still arrays; the pairs hold plain pointers.
    for (auto [data, n] : {std::pair{cut, sizeof cut}, std::pair{beyond, sizeof beyond},
                           std::pair{vector_garbage, sizeof vector_garbage}}) {
      qn_sexp* bad = call(te->env, "mxSeparate", {get_raw(data, static_cast<std::int32_t>(n))});
      ASSERT_EQ(get_type(bad), SEXP_ERROR);
      EXPECT_EQ(as_error(bad)->code, kErrInvalidParameter);
    }
    // A symbol cannot be packed, which is a type error, unlike the damaged records above.
    EXPECT_EQ(as_error(call(te->env, "mxCompound", {n_get_symbol("x")}))->code, kErrTypeMismatch);
    mxt_free_data(nullptr, v);
  }));
}

TEST(StructureBuiltins, SquashAndStuffingIndexExamples) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("squash");
    token_env* te = make_env();
    void* target = int16_vector({10, 11, 12, 13, 14, 15, 16, 17});
    void* source = int16_vector({-1, -2, -3, -4});
    // The index (1) picks the odd element of each pair, so positions 1, 3, 5 and 7 become 0.
    EXPECT_EQ(values_of(call(te->env, "mxSquash", {get_ptr(target, nullptr), get_integer(0, nullptr),
                                                    list(get_integer(1, nullptr))})),
              (std::vector<std::int16_t>{10, 0, 12, 0, 14, 0, 16, 0}));
    // Without an index list the first element of each pair is replaced.
    EXPECT_EQ(values_of(call(te->env, "mxSquash", {get_ptr(target, nullptr), get_integer(9, nullptr)})),
              (std::vector<std::int16_t>{9, 11, 9, 13, 9, 15, 9, 17}));
    // Source element k goes to target position 2k, so -3, the third, lands at position 4.
    EXPECT_EQ(values_of(call(te->env, "mxStuffing", {get_ptr(target, nullptr), get_ptr(source, nullptr)})),
              (std::vector<std::int16_t>{-1, 11, -2, 13, -3, 15, -4, 17}));
    // The target itself is left as it was.
    EXPECT_EQ(values_of(cons(n_get_symbol("data"), cons(nullptr, cons(get_ptr(target, nullptr), nullptr)))),
              (std::vector<std::int16_t>{10, 11, 12, 13, 14, 15, 16, 17}));
    EXPECT_EQ(as_error(call(te->env, "mxSquash", {get_integer(3, nullptr)}))->code, kErrTypeMismatch);
    // The block is acceptable here, but a string cannot serve as the fill value.
    EXPECT_EQ(as_error(call(te->env, "mxSquash", {get_ptr(target, nullptr), n_get_string("no")}))->code,
              kErrInvalidParameter);
    mxt_free_data(nullptr, target);
    mxt_free_data(nullptr, source);
  }));
}

}  // namespace
