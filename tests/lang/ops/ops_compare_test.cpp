// Equality and ordering of every pair of supported types, lists element by
// element, and the structural comparison used outside the language.
#include "tests/lang/ops/ops_case.h"

namespace {

using namespace ops_test;

// Attributes are attached one by one in the order written, so two calls with the same pairs in
// another order set them in another order. Keys and values first become string values because
// set_attribute takes their text field, not a char pointer.
qn_sexp* symbol_with(const char* name, std::initializer_list<std::pair<const char*, const char*>> attributes) {
  qn_sexp* symbol = Y(name);
  for (const auto& [key, value] : attributes) {
    qn_sexp* k = S(key);
    qn_sexp* v = S(value);
    set_attribute(symbol, as_string(k)->text, as_string(v)->text);
  }
  return symbol;
}

// A sample of the function type that is only compared in these tests and not applied.
qn_sexp* a_function() { return get_func_prim(nullptr, 1, nullptr, 1, 1); }

// Numbers are compared after unit conversion, so 1 m equals 100 cm whether the centimetres are an
// integer or floating. Different dimensions simply give 0 here, while the ordering tables below
// answer the same operands with an error.
TEST(OpsCompare, Equality) {
  ASSERT_TRUE(in_units_task([] {
    // Null equals null alone, so null = 0 gives 0. Lists must match in length as well as in
    // elements: (1 2) against (1 2 3) is 0. Elements go through the same rules as single operands,
    // so (1 m) equals (100 cm). A raw element has no rule, and its mismatch error becomes the
    // result for the whole list instead of a 0.
    expect_cases({
        {"1 m = 100 cm", equ_t, I(1, "m"), I(100, "cm"), "i:1"},
        {"1 m = 100.0 cm", equ_t, I(1, "m"), F(100, "cm"), "i:1"},
        {"1 m = 1 sec is false, not an error", equ_t, I(1, "m"), I(1, "sec"), "i:0"},
        {"1 = 1.0", equ_t, I(1), F(1), "i:1"},
        {"strings", equ_t, S("a"), S("a"), "i:1"},
        {"different strings", equ_t, S("a"), S("b"), "i:0"},
        {"string and integer", equ_t, S("1"), I(1), "i:0"},
        {"symbols", equ_t, Y("a"), Y("a"), "i:1"},
        {"symbols with equal attributes in another order", equ_t, symbol_with("a", {{"x", "1"}, {"y", "2"}}),
         symbol_with("a", {{"y", "2"}, {"x", "1"}}), "i:1"},
        {"symbols with different attribute values", equ_t, symbol_with("a", {{"x", "1"}}),
         symbol_with("a", {{"x", "2"}}), "i:0"},
        {"symbol with an attribute the other lacks", equ_t, symbol_with("a", {{"x", "1"}}), Y("a"), "i:0"},
        {"functions are never equal", equ_t, a_function(), a_function(), "i:0"},
        {"null = null", equ_t, nullptr, nullptr, "i:1"},
        {"null = 0", equ_t, nullptr, I(0), "i:0"},
        {"(1 2) = (1 2)", equ_t, L({I(1), I(2)}), L({I(1), I(2)}), "i:1"},
        {"(1 2) = (1 3)", equ_t, L({I(1), I(2)}), L({I(1), I(3)}), "i:0"},
        {"(1 2) = (1 2 3)", equ_t, L({I(1), I(2)}), L({I(1), I(2), I(3)}), "i:0"},
        {"units inside lists", equ_t, L({I(1, "m")}), L({I(100, "cm")}), "i:1"},
        {"nested lists", equ_t, L({L({S("a")}), I(2)}), L({L({S("a")}), I(2)}), "i:1"},
        {"improper tails compared by value", equ_t, cons(I(1), I(2)), cons(I(1), I(2)), "i:1"},
        {"lists of raw values: type mismatch", equ_t, L({R("x")}), L({R("x")}), "e:0x80030806 binary expression"},
        {"raw values: type mismatch", equ_t, R("x"), R("x"), "e:0x80030806 binary expression"},
    });
  }));
}

// An order between metres and seconds has no answer, so it is an error. Its text names the pair of
// operators the table serves: "< or >" for lt_t and "<= or >=" for leq_t.
TEST(OpsCompare, Ordering) {
  ASSERT_TRUE(in_units_task([] {
    // Operands of different types, other than two numbers, are ordered by type code and their
    // contents do not matter: the rows put list before symbol, symbol before string and string
    // before integer, so 5 < "a" is 0. Lists are decided at the first unequal element. For (1 3) <
    // (1 2 5) that is 3 against 2, which gives 0 although the left list is shorter. Length counts
    // only when one list is the beginning of the other.
    expect_cases({
        {"1 m < 1 sec", lt_t, I(1, "m"), I(1, "sec"), "e:0x80030809 < or >"},
        {"1 m <= 1 sec", leq_t, I(1, "m"), I(1, "sec"), "e:0x80030809 <= or >="},
        {"floating, different dimensions", lt_t, F(1, "m"), F(1, "kg"), "e:0x80030809 < or >"},
        {"99 cm < 1 m", lt_t, I(99, "cm"), I(1, "m"), "i:1"},
        {"1 m < 99 cm", lt_t, I(1, "m"), I(99, "cm"), "i:0"},
        {"1 m <= 100 cm", leq_t, I(1, "m"), I(100, "cm"), "i:1"},
        {"1 < 2.5", lt_t, I(1), F(2.5), "i:1"},
        {"null < string by type codes", lt_t, nullptr, S("s"), "i:1"},
        {"string < null", lt_t, S("s"), nullptr, "i:0"},
        {"null < null", lt_t, nullptr, nullptr, "i:0"},
        {"null <= null", leq_t, nullptr, nullptr, "i:1"},
        {"symbol < string by type codes", lt_t, Y("z"), S("a"), "i:1"},
        {"integer < string by type codes", lt_t, I(5), S("a"), "i:0"},
        {"list < symbol by type codes", lt_t, L({I(1)}), Y("a"), "i:1"},
        {"texts by codes", lt_t, S("abc"), S("abd"), "i:1"},
        {"a prefix is less", lt_t, S("ab"), S("abc"), "i:1"},
        {"equal texts <=", leq_t, S("ab"), S("ab"), "i:1"},
        {"names by codes", lt_t, Y("b"), Y("a"), "i:0"},
        {"equal names <=", leq_t, Y("a"), Y("a"), "i:1"},
        {"(1 2) < (1 2 3)", lt_t, L({I(1), I(2)}), L({I(1), I(2), I(3)}), "i:1"},
        {"(1 2 3) < (1 2)", lt_t, L({I(1), I(2), I(3)}), L({I(1), I(2)}), "i:0"},
        {"(1 2) < (1 2)", lt_t, L({I(1), I(2)}), L({I(1), I(2)}), "i:0"},
        {"(1 2) <= (1 2)", leq_t, L({I(1), I(2)}), L({I(1), I(2)}), "i:1"},
        {"first unequal element decides", lt_t, L({I(1), I(3)}), L({I(1), I(2), I(5)}), "i:0"},
        {"(1 2) < (1 3)", lt_t, L({I(1), I(2)}), L({I(1), I(3)}), "i:1"},
        {"lists of raw values: type mismatch", lt_t, L({R("x")}), L({R("y")}), "e:0x80030806 binary expression"},
        {"raw operand: no cell", lt_t, R("x"), I(1), "e:0x80030806 binary expression"},
        {"functions: no cell", lt_t, a_function(), a_function(), "e:0x80030806 binary expression"},
    });
  }));
}

// cmp_sexp answers with a plain int and not with a language value, and its rules differ from those
// of equ_t. Attributes do not count, and units are not converted: 1 cm against 100 cm would be
// compared as 1 against 100.
TEST(OpsCompare, StructuralComparison) {
  ASSERT_TRUE(in_units_task([] {
    struct Row {
      const char* what;
      qn_sexp* left;
      qn_sexp* right;
      int expected;
    };
    // The row with 2^32 needs all 64 bits, since the low 32 bits are zero and would compare equal
    // to 0. For equal numbers the unit decides, so 1 cm against 1 m is -1. A list pair differing
    // in its first element expects -1 for ("b") against ("a"), although the strings alone give 1,
    // so the result for lists is not the order of their elements.
    const Row rows[] = {
        {"symbol and integer", Y("a"), I(1), -1},
        {"strings a, b", S("a"), S("b"), -1},
        {"strings b, a", S("b"), S("a"), 1},
        {"equal strings", S("a"), S("a"), 0},
        {"equal names, attributes ignored", symbol_with("a", {{"x", "1"}}), Y("a"), 0},
        {"different names", Y("a"), Y("b"), -1},
        {"null, null", nullptr, nullptr, 0},
        {"equal lists", L({Y("a"), S("x")}), L({Y("a"), S("x")}), 0},
        {"lists differing in the rest", L({Y("a"), S("x")}), L({Y("a"), S("y")}), -1},
        {"lists differing in the first element", L({S("b")}), L({S("a")}), -1},
        // Numbers compare numerically (the program used to stop on them).
        {"integers 1, 2", I(1), I(2), -1},
        {"integers 2, 1", I(2), I(1), 1},
        {"equal integers", I(3), I(3), 0},
        {"integers in 64 bits", I(std::int64_t{1} << 32), I(0), 1},
        {"integer and floating", I(2), F(2), 0},
        {"floating values", F(2.5), F(1), 1},
        {"equal numbers of different units", I(1, "cm"), I(1, "m"), -1},
        {"equal numbers of the same unit", I(1, "cm"), I(1, "cm"), 0},
        {"numbers inside lists", L({Y("p"), I(1), F(2)}), L({Y("p"), I(1), F(2)}), 0},
    };
    // The exact values -1, 0 and 1 are required, not just the sign.
    for (const Row& row : rows) EXPECT_EQ(cmp_sexp(row.left, row.right), row.expected) << row.what;

    // A long list is compared without growing the stack per element.
    qn_sexp* a = nullptr;
    qn_sexp* b = nullptr;
    // Each round puts a new cell in front, so both lists run from 199999 down to 0. They are built
    // from separate cells, so a comparison of pointers cannot end the walk early.
    for (int i = 0; i < 200000; ++i) {
      a = cons(I(i), a);
      b = cons(I(i), b);
    }
    // Equality is the longest case: no element differs, so all 200000 have to be visited before 0
    // can be returned.
    EXPECT_EQ(cmp_sexp(a, b), 0);
  }));
}

}  // namespace
