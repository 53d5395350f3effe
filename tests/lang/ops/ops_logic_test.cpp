// The bitwise tables (integers only, units passed through) and the
// logical tables (any two numbers, 1 or 0 without unit).
#include "tests/lang/ops/ops_case.h"

namespace {

using namespace ops_test;

// The numbers are combined without converting units: 12 cm and 10 m give 8 cm, from 1100 and 1010
// in binary. The left unit wins, and the right one is used when the left has none.
TEST(OpsLogic, Bitwise) {
  ASSERT_TRUE(in_units_task([] {
    expect_cases({
        {"and", and_t, I(12), I(10), "i:8"},
        {"or", or_t, I(12), I(3), "i:15"},
        {"xor", xor_t, I(12), I(10), "i:6"},
        {"unit of the left operand", and_t, I(12, "cm"), I(10, "m"), "i:8 cm"},
        {"unit of the right operand", or_t, I(12), I(3, "m"), "i:15 m"},
        {"floating operands are unsupported", and_t, F(1), I(1), "e:0x80030806 binary expression"},
        {"mixed operands are unsupported", xor_t, I(1), F(1), "e:0x80030806 binary expression"},
    });
  }));
}

// An operand is true when it is not zero, in its own type. Cutting 0.5 to an integer would make it
// false, and so would keeping only the low 32 bits of 2^32. Negative zero counts as zero. Xor
// compares truth, not bits, so 2.0 and 3.0 give 0.
TEST(OpsLogic, Logical) {
  ASSERT_TRUE(in_units_task([] {
    expect_cases({
        {"Xor 1.0 0.0", Xor_t, F(1), F(0), "i:1"},
        {"Xor 0.0 1.0", Xor_t, F(0), F(1), "i:1"},
        {"Xor 2.0 3.0", Xor_t, F(2), F(3), "i:0"},
        {"Xor 0 0", Xor_t, I(0), I(0), "i:0"},
        {"Xor 2 0.0", Xor_t, I(2), F(0), "i:1"},
        {"And 1 0.5", And_t, I(1), F(0.5), "i:1"},
        {"And 0 2.5", And_t, I(0), F(2.5), "i:0"},
        {"And 3.0 7", And_t, F(3), I(7), "i:1"},
        {"And drops units", And_t, I(1, "cm"), I(2, "m"), "i:1"},
        {"Or 0 0.0", Or_t, I(0), F(0), "i:0"},
        {"Or 0.0 3", Or_t, F(0), I(3), "i:1"},
        {"Or -0.0 0", Or_t, F(-0.0), I(0), "i:0"},
        {"Or of 2^32 is true in 64 bits", Or_t, I(std::int64_t{1} << 32), I(0), "i:1"},
        {"strings are unsupported", And_t, S("a"), I(1), "e:0x80030806 binary expression"},
    });
  }));
}

}  // namespace
