// The unit builtins as a QN program sees them: QN text evaluated in a
// child of Env1 and the printed result.
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

namespace {

using eval_test::run_table;

TEST(UnitsQn, ConvertUnit) {
  run_table({
      {R"((ConvertUnit 2.0cm "mm"))", "20mm"},
      {R"((ConvertUnit 1cm "m"))", "0.010000m"},
      {R"((ConvertUnit 1inch "cm"))", "2.540000cm"},
      {R"((ConvertUnit 1h "sec"))", "3600sec"},
      {R"((ConvertUnit 1a "m^2"))", "^100m^2"},
      {R"((ConvertUnit 1l "cm^3"))", "^1000cm^3"},
      {R"((ConvertUnit 1dpi "dot/cm"))", "0.393701dot/cm"},
      {R"((ConvertUnit 1degree "rad"))", "0.017453rad"},
      {R"((ConvertUnit 1rad "degree"))", "57.295780degree"},
      {"(ConvertUnit 5 ())", "5"},
      {"(ConvertUnit 5cm ())", R"(%E(L1 "ConvertUnit" 0x80040503 "Cannot convert"))"},
      {R"((ConvertUnit 5m "sec"))", R"(%E(L1 "ConvertUnit" 0x80040503 "Cannot convert"))"},
      {R"((ConvertUnit "5" "cm"))", R"(%E(L1 "ConvertUnit" 0x80030806 "type missmatch"))"},
  });
}

TEST(UnitsQn, GetUnitAndSetUnit) {
  run_table({
      {"(GetUnit 5cm)", R"(^"cm")"},
      {"(GetUnit 5)", R"(^"")"},
      {R"((GetUnit "x"))", R"(%E(L1 "GetUnit" 0x80030806 "type missmatch"))"},
      {R"(([SetUnit unit="cm"] 5m))", "5cm"},
      {R"(([SetUnit unit=""] 5m))", "5"},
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
