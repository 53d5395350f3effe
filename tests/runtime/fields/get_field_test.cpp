// Typed fields read out of QN property lists.
#include "runtime/fields/get_field.h"

#include "lang/heap/gc.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

namespace {

using lang_test::in_task;
using lang_test::LStr;
using lang_test::text_of;

// Builds the two-element list (name value), the form in which the tests store a field.
qn_sexp* entry(const char* name, qn_sexp* value) { return cons(n_get_symbol(name), cons(value, nullptr)); }

// Runs backwards because cons adds at the front, so the list ends up in the order given.
qn_sexp* list_of(std::initializer_list<qn_sexp*> items) {
  qn_sexp* out = nullptr;
  for (auto it = std::rbegin(items); it != std::rend(items); ++it) out = cons(*it, out);
  return out;
}

class GetField : public testing::Test {
 protected:
  static void SetUpTestSuite() { lang_test::start_language(); }
};

TEST_F(GetField, ReadsEachTypeWithItsStatus) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("fields");
    qn_sexp* list = list_of({entry("width", get_integer(12, nullptr)),
                             n_get_string("not a list: skipped"),
                             entry("scale", get_floating(2.9, LStr("m"))),
                             entry("neg", get_floating(-2.9, nullptr)),
                             entry("title", n_get_string("map"))});
    std::int32_t width = 0, scale_i = 0, neg = 0, missing = 5;
    double scale = 0;
    float width_f = 0;
    l_char* title = nullptr;
    // unit_w starts as a non-null dummy so that the null check below proves that get_field writes
    // null for a value without a unit. The others start as null.
    l_char *unit_w = reinterpret_cast<l_char*>(1), *unit_s = nullptr, *unit_n = nullptr, *unit_f = nullptr,
           *unit_x = nullptr, *unit_m = nullptr;
    l_char* as_string = nullptr;
    qn_sexp* as_sexp = nullptr;
    int s[9];
    // Each request is a name, a type, a destination and a status, and the numeric types take a
    // unit pointer as well, while "s" and "sexp" do not. One argument too many or too few would
    // shift all that follow. The closing null is cast so that it is passed as a pointer of the
    // right type. The call returns 0 even though two requests fail, so each status has to be
    // looked at.
    EXPECT_EQ(get_field(list, LStr("width").get(), "i", &width, &s[0], &unit_w,
                        LStr("scale").get(), "lf", &scale, &s[1], &unit_s,
                        LStr("scale").get(), "i", &scale_i, &s[2], &unit_x,
                        LStr("neg").get(), "i", &neg, &s[3], &unit_n,
                        LStr("width").get(), "f", &width_f, &s[4], &unit_f,
                        LStr("title").get(), "s", &title, &s[5],
                        LStr("width").get(), "s", &as_string, &s[6],
                        LStr("height").get(), "i", &missing, &s[7], &unit_m,
                        LStr("title").get(), "sexp", &as_sexp, &s[8],
                        static_cast<const l_char*>(nullptr)),
              0);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(width, 12);
    EXPECT_EQ(unit_w, nullptr);
    EXPECT_EQ(s[1], 0);
    EXPECT_DOUBLE_EQ(scale, 2.9);
    EXPECT_EQ(text_of(unit_s), "m");
    // The fraction is dropped: 2.9 gives 2, and -2.9 gives -2 where rounding down would give -3.
    EXPECT_EQ(scale_i, 2);
    EXPECT_EQ(neg, -2);  // toward zero
    EXPECT_FLOAT_EQ(width_f, 12.0f);
    EXPECT_EQ(s[5], 0);
    EXPECT_EQ(text_of(title), "map");
    EXPECT_EQ(s[6], -1);  // an integer is not a string
    EXPECT_EQ(as_string, nullptr);
    // A name that is not in the list gives -2 and leaves the destination as it was, so a default
    // set beforehand survives.
    EXPECT_EQ(s[7], -2);
    EXPECT_EQ(missing, 5);
    EXPECT_EQ(s[8], 0);
    EXPECT_EQ(get_type(as_sexp), SEXP_STRING);
  }));
}

TEST_F(GetField, UnknownTypeStopsTheRequests) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("fields");
    qn_sexp* list = list_of({entry("width", get_integer(12, nullptr))});
    std::int32_t a = 0, b = 0;
    int sa = 9, sb = 9, sc = 9;
    l_char* unit = nullptr;
    // The arguments that follow an unknown type cannot be told apart, so get_field stops there
    // with -1. The valid second request is never reached, and its status keeps the 9.
    EXPECT_EQ(get_field(list, LStr("width").get(), "q", &a, &sa, LStr("width").get(), "i", &b, &sb, &unit,
                        static_cast<const l_char*>(nullptr)),
              -1);
    EXPECT_EQ(sa, -2);
    EXPECT_EQ(sb, 9);
    EXPECT_EQ(b, 0);
    // Unlike get_field, set_data handles one field and returns -1 when that field fails, with the
    // reason in the status.
    EXPECT_EQ(set_data(list, LStr("width"), FIELD_I, &a, nullptr, &sc), 0);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(set_data(list, LStr("none"), FIELD_I, &a, nullptr, &sc), -1);
    EXPECT_EQ(sc, -2);
  }));
}

TEST_F(GetField, MalformedListsAreReported) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("fields");
    std::int32_t v = 0;
    int status = 0;
    // The list ends in an integer instead of null. The search for "b" passes the entry "a" and
    // then meets that tail, which gives -3 and not the -2 of a missing name.
    qn_sexp* improper = cons(entry("a", get_integer(1, nullptr)), get_integer(2, nullptr));
    EXPECT_EQ(set_data(improper, LStr("b"), FIELD_I, &v, nullptr, &status), -1);
    EXPECT_EQ(status, -3);
    // An entry headed by an integer stops the search even though "b" follows it. A bare string
    // among the entries, as in the first test, is merely skipped.
    qn_sexp* unnamed = list_of({cons(get_integer(1, nullptr), nullptr), entry("b", get_integer(2, nullptr))});
    EXPECT_EQ(set_data(unnamed, LStr("b"), FIELD_I, &v, nullptr, &status), -1);
    EXPECT_EQ(status, -3);
    // A huge floating value is held to the integer's range.
    qn_sexp* big = list_of({entry("x", get_floating(1e20, nullptr))});
    EXPECT_EQ(set_data(big, LStr("x"), FIELD_I, &v, nullptr, &status), 0);
    // 1e20 becomes 2^31 - 1 and the status is still 0, so a caller is not told that the value was
    // cut.
    EXPECT_EQ(v, 2147483647);
  }));
}

}  // namespace
