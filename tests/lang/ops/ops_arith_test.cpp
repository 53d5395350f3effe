// Addition, subtraction, multiplication, division and remainder: their
// units, the 32-bit integer arithmetic and the 64-bit exceptions.
#include "tests/lang/ops/ops_case.h"

#include <cstdint>
#include <limits>

namespace {

using namespace ops_test;

// The letter before the colon in an expected result is its type: s string, i integer, f floating,
// e error. A string on either side makes addition a concatenation, with the number's unit appended
// and floating values printed to six decimals.
TEST(OpsArith, Concatenation) {
  ASSERT_TRUE(in_units_task([] {
    expect_cases({
        {"string + integer", add_t, S("a"), I(1), "s:a1"},
        {"integer + string", add_t, I(1), S("a"), "s:1a"},
        {"string + floating", add_t, S("x"), F(2.5), "s:x2.500000"},
        {"floating + string", add_t, F(2.5), S("x"), "s:2.500000x"},
        {"string + integer with unit", add_t, S("len="), I(3, "m"), "s:len=3m"},
        {"string + floating with unit", add_t, S("w="), F(0.5, "cm"), "s:w=0.500000cm"},
        {"string + string", add_t, S("ab"), S("cd"), "s:abcd"},
        {"integer printed in 64 bits", add_t, S(""), I(4294967296), "s:4294967296"},
        {"string - string is unsupported", sub_t, S("a"), S("b"), "e:0x80030806 binary expression"},
        {"string * integer is unsupported", mul_t, S("a"), I(2), "e:0x80030806 binary expression"},
    });
  }));
}

// Integers convert to the finer unit to lose less: 1 m + 2 cm is 100 + 2 = 102 cm. Floating values
// go to the coarser one, 1 + 0.02 = 1.02 m. Converted integers are cut, so an inch counts as 2 cm
// and 1 inch + 1 cm gives 3 cm. An alias carries a factor: 1 a is 100 m^2, hence 101 m^2. Where
// the dimensions differ, the bare numbers are added and the unit is dropped.
TEST(OpsArith, UnitsInSumsAndDifferences) {
  ASSERT_TRUE(in_units_task([] {
    expect_cases({
        {"integers take the finer unit", add_t, I(1, "m"), I(2, "cm"), "i:102 cm"},
        {"floating values take the coarser unit", add_t, F(1, "m"), F(2, "cm"), "f:1.02 m"},
        {"mixed operands are floating", add_t, I(1, "m"), F(2, "cm"), "f:1.02 m"},
        {"inch + cm as integers truncates 2.54", add_t, I(1, "inch"), I(1, "cm"), "i:3 cm"},
        {"inch + cm as floating", add_t, F(1, "inch"), F(1, "cm"), "f:1.39370078740157 inch"},
        {"h - min as integers", sub_t, I(2, "h"), I(30, "min"), "i:90 min"},
        {"one side without unit: the powers differ", add_t, I(1, "m"), I(2), "i:3"},
        {"different dimensions: plain sum", add_t, I(1, "m"), I(1, "sec"), "i:2"},
        {"different dimensions: plain difference", sub_t, I(1, "m"), I(1, "sec"), "i:0"},
        {"different dimensions, floating", add_t, F(1.5, "m"), F(1, "kg"), "f:2.5"},
        {"alias + same alias keeps it", add_t, I(1, "a"), I(1, "a"), "i:2 a"},
        {"alias + its vector", add_t, I(1, "a"), I(1, "m^2"), "i:101 m^2"},
        {"litre + cm^3", add_t, I(2, "l"), I(500, "cm^3"), "i:2500 cm^3"},
        {"litre + cm^3 floating", add_t, F(2, "l"), F(500, "cm^3"), "f:2500 cm^3"},
        {"unknown unit name counts as none", add_t, I(1, "m*furlong"), I(1, "m"), "i:2 m"},
    });
  }));
}

// The same choice of unit applies to each factor: 2 m * 3 cm is 200 * 3 = 600 cm^2 for integers
// and 2 * 0.03 = 0.06 m^2 for floating values. An alias is resolved when the result has no name of
// its own: 1 a * 2 m is 100 * 2 = 200 m^3.
TEST(OpsArith, UnitsInProductsAndQuotients) {
  ASSERT_TRUE(in_units_task([] {
    expect_cases({
        {"m * m", mul_t, I(2, "m"), I(3, "m"), "i:6 m^2"},
        {"m^2 / m", div_tt, I(6, "m^2"), I(2, "m"), "i:3 m"},
        {"m * cm as integers: cm^2", mul_t, I(2, "m"), I(3, "cm"), "i:600 cm^2"},
        {"m * cm as floating: m^2", mul_t, F(2, "m"), F(3, "cm"), "f:0.06 m^2"},
        {"composed unit", div_tt, I(10, "m"), I(2, "sec"), "i:5 m*sec^-1"},
        {"reciprocal named by its alias", div_tt, I(3), I(2, "mm"), "i:1 dot/mm"},
        {"reciprocal inch is dpi", div_tt, F(300), F(1, "inch"), "f:300 dpi"},
        {"units cancel", div_tt, F(1, "h"), F(30, "min"), "f:2"},
        {"alias factor taken into an unnamed product", mul_t, I(1, "a"), I(2, "m"), "i:200 m^3"},
        {"alias over its own vector", div_tt, I(1, "a"), I(1, "m^2"), "i:100"},
        {"alias over its own vector, floating", div_tt, F(1, "a"), F(1, "m^2"), "f:100"},
        {"right factor divides the quotient", div_tt, F(300, "m^2"), F(1, "a"), "f:3"},
        {"integer quotient truncates toward zero", div_tt, I(-7), I(2), "i:-3"},
        {"mixed quotient", div_tt, I(7), F(2), "f:3.5"},
        {"integer quotient converted to 0", div_tt, I(1, "mm"), I(1, "m"), "i:0"},
    });
  }));
}

TEST(OpsArith, IntegersUseTheirLow32Bits) {
  ASSERT_TRUE(in_units_task([] {
    // The low 32 bits of this value are all 0, so it shows which width an operation uses. Where
    // operands are cut it acts as 0; the remainder sees all of it, 4294967296 = 3 * 1431655765 +
    // 1. Sums wrap, while products stop at the limits. As a divisor it gives no error but the
    // limit with the dividend's sign, or 0 for a dividend of 0.
    const std::int64_t k2p32 = std::int64_t{1} << 32;
    expect_cases({
        {"sum wraps", add_t, I(2147483647), I(1), "i:-2147483648"},
        {"difference wraps", sub_t, I(-2147483647 - 1), I(1), "i:2147483647"},
        {"operands cut to 32 bits", add_t, I(k2p32 + 1), I(1), "i:2"},
        {"product limited above", mul_t, I(100000), I(100000), "i:2147483647"},
        {"product limited below", mul_t, I(-100000), I(100000), "i:-2147483648"},
        {"2^32 equals 0", equ_t, I(k2p32), I(0), "i:1"},
        {"2^32 is less than 1", lt_t, I(k2p32), I(1), "i:1"},
        {"quotient of a divisor whose low bits are 0 is limited", div_tt, I(1), I(k2p32), "i:2147483647"},
        {"negative over such a divisor", div_tt, I(-1), I(k2p32), "i:-2147483648"},
        {"0 over such a divisor", div_tt, I(0), I(k2p32), "i:0"},
        {"different dimensions add in 64 bits", add_t, I(k2p32, "m"), I(1, "sec"), "i:4294967297"},
        {"different dimensions subtract in 64 bits", sub_t, I(k2p32, "m"), I(1, "sec"), "i:4294967295"},
        {"remainder uses 64 bits", rem_t, I(k2p32), I(3), "i:1"},
        {"and uses 64 bits", and_t, I(k2p32 + 3), I(k2p32 + 1), "i:4294967297"},
        {"or uses 64 bits", or_t, I(k2p32), I(1), "i:4294967297"},
        {"xor uses 64 bits", xor_t, I(k2p32 + 1), I(1), "i:4294967296"},
    });
  }));
}

TEST(OpsArith, DivisionAndRemainderByZero) {
  ASSERT_TRUE(in_units_task([] {
    expect_cases({
        {"integer / 0", div_tt, I(1), I(0), "e:0x80031508 div"},
        {"floating / 0.0", div_tt, F(1), F(0), "e:0x80031508 div"},
        {"floating / -0.0", div_tt, F(1), F(-0.0), "e:0x80031508 div"},
        {"integer / 0.0", div_tt, I(1), F(0), "e:0x80031508 div"},
        {"integer rem 0", rem_t, I(1), I(0), "e:0x80031508 rem"},
        {"floating rem 0.0", rem_t, F(1), F(0), "e:0x80031508 rem"},
    });
    // The two operands get different lines so that the checks can tell whose position the error
    // took.
    qn_sexp* divisor = I(0);
    divisor->line = 9;
    qn_sexp* dividend = I(5);
    dividend->line = 4;
    qn_sexp* error = binary(div_tt, Env0, dividend, divisor);
    ASSERT_EQ(get_type(error), SEXP_ERROR);
    EXPECT_EQ(as_error(error)->error_line, 9) << "positioned at the divisor";
    // An error keeps its position in error_line; the general rule that a result takes the left
    // operand's line must not touch it.
    EXPECT_EQ(error->line, 0) << "the dividend's position is not stamped over it";
    EXPECT_EQ(describe(as_error(error)->detail), "s:divide by zero");
  }));
}

// Integers follow the dividend's sign, -7 rem 2 = -1, while floating results are never negative:
// -7 + 8 = 1. The most negative integer over -1 needs care because its quotient does not fit in 64
// bits. Units are only carried along: 250 cm rem 1 m works on 250 and 1 and gives 0 cm.
TEST(OpsArith, Remainder) {
  ASSERT_TRUE(in_units_task([] {
    expect_cases({
        {"integer: sign of the dividend", rem_t, I(-7), I(2), "i:-1"},
        {"integer: negative divisor", rem_t, I(7), I(-2), "i:1"},
        {"integer: most negative over -1", rem_t, I(std::numeric_limits<std::int64_t>::min()), I(-1), "i:0"},
        {"floating: non-negative", rem_t, F(-7), F(2), "f:1"},
        {"floating: negative divisor", rem_t, F(7), F(-2), "f:1"},
        {"floating: fraction", rem_t, F(5.5), I(2), "f:1.5"},
        {"units: the left one", rem_t, I(7, "cm"), I(4, "m"), "i:3 cm"},
        {"units: the right one when the left has none", rem_t, I(7), I(4, "m"), "i:3 m"},
        {"units: not converted", rem_t, F(250, "cm"), F(1, "m"), "f:0 cm"},
    });
    // A tiny negative dividend: the remainder stays below the divisor.
    qn_sexp* r = binary(rem_t, Env0, F(-1e-20), F(1));
    ASSERT_EQ(get_type(r), SEXP_FLOATING);
    EXPECT_GE(as_floating(r)->value, 0.0);
    // Adding the divisor to lift the negative remainder gives 1 - 1e-20, which rounds to exactly
    // 1.0 in a double. The result must still be less than the divisor.
    EXPECT_LT(as_floating(r)->value, 1.0);
  }));
}

TEST(OpsArith, ResultsCarryTheLeftOperandsPosition) {
  ASSERT_TRUE(in_units_task([] {
    qn_sexp* left = I(1);
    left->line = 5;
    qn_sexp* right = F(2);
    right->line = 8;
    // The integer is converted to floating for this sum, and its line has to survive that step.
    EXPECT_EQ(binary(add_t, Env0, left, right)->line, 5) << "through the integer's conversion";
    EXPECT_EQ(binary(lt_t, Env0, nullptr, right)->line, 8) << "the right one when the left is null";
  }));
}

}  // namespace
