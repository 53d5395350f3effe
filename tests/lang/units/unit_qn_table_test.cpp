// The unit builtins as a QN program sees them: QN text evaluated in a
// child of Env1 and the printed result.
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

namespace {

using eval_test::run_table;

// The conversions themselves are tested once, at the native level
// (unit_builtins_test.cpp); these rows show what only QN text shows: unit
// literals as the reader reads them, results and errors as they print.
TEST(UnitsQn, UnitBuiltinsReadAndPrinted) {
  run_table({
      {R"((ConvertUnit 2.0cm "mm"))", "20mm"},
      {R"((ConvertUnit 1cm "m"))", "0.010000m"},
      {R"((ConvertUnit 1a "m^2"))", "^100m^2"},
      {"(ConvertUnit 5cm ())", R"(%E(L1 "ConvertUnit" 0x80040503 "Cannot convert"))"},
      {"(GetUnit 5cm)", R"(^"cm")"},
      {R"(([SetUnit unit="cm"] 5m))", "5cm"},
      {"(SetUnit 2.5m)", "2.500000"},
      {R"(([SetUnit unit="cm"] "x"))", R"(%E(L1 "SetUnit" 0x80030806 "type missmatch"))"},
  });
}

TEST(UnitsQn, UnitSystem) {
  run_table({
      // A unit of its own, visible to the forms that follow in the same
      // environment.
      {"(UnitSystem ([System name=\"hand\" dim=\"l\"] 1 10))\n(ConvertUnit 1m \"hand\")\n(ConvertUnit 25hand \"cm\")",
       "()\n10hand\n250cm"},
      {"(UnitSystem ([Alias name=\"x\" dim=\"m\"]) ([System name=\"pt\" dim=\"l\"] 1 72))",
       R"(%E(L1 "UnitSystem" 0x80030806 ("System tag after Alias tags")))"},
      {"(UnitSystem (Unit 1))", R"(%E(L1 "UnitSystem" 0x80030806 ("invalid tag in UnitSystem element")))"},
      {"([UnitSystem inherit=\"no-such\"])", R"(%E(L1 "UnitSystem" 0x80040501 ("undefined unit environment")))"},
      {"(UnitSystem ([System name=\"pt\" dim=\"l\"] 1))",
       R"(%E(L1 "UnitSystem/System" 0x80030502 "invalid param length"))"},
  });
}

}  // namespace
