// Print's texts of the values the list form has no syntax for, any depth
// of nesting, and err_handler for a form without a reader context.
#include "builtins/env/err_handler.h"
#include "builtins/print/print_text.h"
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "runtime/charcode/code_manager.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string text_of(qn_sexp* value) {
  EXPECT_EQ(get_type(value), SEXP_STRING);
  // EXPECT_EQ records a failure but does not stop, so this keeps a value of another type away from
  // as_string.
  if (get_type(value) != SEXP_STRING) return "";
  return n_string(std_cm, as_string(value)->text);
}

TEST(PrintText, ValuesWithoutListSyntax) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    GcScope scope("print text test");
    qn_sexp* primitive = get_env_symbol(Env0, to_l_string(std_cm, "If"));
    // rfind from position 0 tests for a prefix. Only the start is compared, because the
    // hexadecimal digits after it are not fixed.
    EXPECT_EQ(text_of(print_text(primitive)).rfind("[prim:0x", 0), 0u);
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    // Only the size is printed, in hexadecimal: 17 bytes give 11.
    EXPECT_EQ(text_of(print_text(get_raw(bytes, sizeof bytes))), "#11#]");
    EXPECT_EQ(text_of(print_text(get_env(Env0))).rfind("[environment:0x", 0), 0u);
    EXPECT_EQ(text_of(print_text(get_integer(-3, to_l_string(std_cm, "kg")))), "-3kg");
  }));
}

TEST(PrintText, LambdaBody) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    // Print returns a string and the evaluator prints that string again, so the text begins with ^
    // and a quote.
    std::string printed = eval_test::run("(Print (Lambda () (Arguments a) a))");
    EXPECT_EQ(printed.rfind("^\"[lambda:0x", 0), 0u) << printed;
  }));
}

TEST(PrintText, DeepNesting) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    GcScope scope("deep print test");
    constexpr int kDepth = 200000;
    qn_sexp* value = get_integer(1, nullptr);
    // Each turn wraps the value in a list of one element, so the 1 ends up inside kDepth lists. A
    // printer that called itself for each level would need a very deep stack.
    for (int i = 0; i < kDepth; ++i) value = cons(value, nullptr);
    std::string text = text_of(print_text(value));
    // kDepth opening and kDepth closing parentheses and the digit make 400001 characters. The
    // digit stands at index kDepth, so five characters from kDepth - 2 show the middle.
    ASSERT_EQ(text.size(), 2u * kDepth + 1);
    EXPECT_EQ(text.substr(kDepth - 2, 5), "((1))");
  }));
}

TEST(ErrHandlerList, WithoutReaderContext) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    GcScope scope("err_handler test");
    stream* out = s_open_string_write(&utf8_cm);
    print_sexp(out, err_handler(get_integer(5, nullptr), nullptr, 7), 0);
    // Without a context the file and position fields get fixed texts; the 7 passed in and the form
    // 5 appear unchanged.
    EXPECT_STREQ(s_get_string(out), "(Error 7 \"unknown\" \"undefined\" \"ErrHandler\" 0 5)");
    s_close(out);
    out = s_open_string_write(&utf8_cm);
    print_sexp(out, err_handler(error_at(nullptr, 0x80030806, "f", nullptr), nullptr, 3), 0);
    // For an error value the function name and code come from the error, and the 3 passed in does
    // not appear. 0x80030806 read as a signed 32-bit number is -2147284986.
    EXPECT_STREQ(s_get_string(out), "(Error 0 \"\" \"\" \"f\" -2147284986 ())");
    s_close(out);
  }));
}

}  // namespace
