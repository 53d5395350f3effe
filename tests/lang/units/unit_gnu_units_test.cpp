// ConvertUnit against GNU units: every built-in unit and alias converted
// into every other of the same dimension, to a relative 1e-9. The second
// table shows where the integer path of arithmetic differs by design.
#include "lang/units/units.h"
#include "runtime/charcode/code_manager.h"
#include "tests/lang/ops/ops_values.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using lang_test::LStr;
using namespace ops_test;

// A unit text of ours and the same unit in GNU units' terms.
struct Unit {
  const char* ours;
  const char* gnu;
};

// Groups of units with the same powers: the built-in units of each
// dimension, and the aliases with a few composed texts beside them.
const std::vector<std::vector<Unit>> kGroups = {
    {{"mm", "mm"}, {"cm", "cm"}, {"inch", "inch"}, {"feet", "ft"}, {"yard", "yard"}, {"m", "m"}, {"km", "km"}},
    {{"sec", "s"}, {"min", "min"}, {"h", "hour"}},
    {{"mg", "mg"}, {"g", "g"}, {"kg", "kg"}},
    {{"''", "arcsec"}, {"'", "arcmin"}, {"degree", "degree"}, {"rad", "radian"}},
    {{"a", "are"}, {"m^2", "m^2"}, {"cm^2", "cm^2"}, {"inch^2", "inch^2"}},
    {{"l", "liter"}, {"dl", "deciliter"}, {"cm^3", "cm^3"}, {"m^3", "m^3"}, {"feet^3", "ft^3"}},
    {{"dpi", "1/inch"},
     {"dot/mm", "1/mm"},
     {"dot/cm", "1/cm"},
     {"dot/m", "1/m"},
     {"dot/km", "1/km"},
     {"yard^-1", "1/yard"}},
    {{"dot/degree", "1/degree"}, {"dot/rad", "1/radian"}, {"'^-1", "1/arcmin"}},
    {{"m*sec^-1", "m/s"}, {"km*h^-1", "km/hour"}, {"feet*min^-1", "ft/min"}},
};

constexpr double kValue = 3.7;

struct Pair {
  Unit from;
  Unit to;
  double ours = 0;
};

bool gnu_units_present() {
  FILE* p = popen("units --version 2>/dev/null", "r");
  if (p == nullptr) return false;
  char line[256] = {};
  bool gnu = std::fgets(line, sizeof line, p) != nullptr && std::string(line).find("GNU Units") != std::string::npos;
  pclose(p);
  return gnu;
}

// One answer line per conversion from a single run of units in batch mode.
std::vector<std::string> run_gnu_units(const std::vector<Pair>& pairs) {
  char path[] = "/tmp/keldar-units-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream input(path);
    char have[64];
    for (const Pair& p : pairs) {
      std::snprintf(have, sizeof have, "%.17g", kValue);
      input << have << " " << p.from.gnu << "\n" << p.to.gnu << "\n";
    }
  }
  std::string command = std::string("units -t -d 15 < ") + path + " 2>&1";
  std::vector<std::string> lines;
  if (FILE* out = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      lines.push_back(text);
    }
    pclose(out);
  }
  std::remove(path);
  return lines;
}

double number_of(qn_sexp* v) {
  if (get_type(v) == SEXP_INTEGER) return static_cast<double>(as_integer(v)->value);
  if (get_type(v) == SEXP_FLOATING) return as_floating(v)->value;
  return NAN;
}

TEST(UnitsAgainstGnuUnits, EveryUnitAndAliasOfEachDimension) {
  if (!gnu_units_present()) GTEST_SKIP() << "GNU units is not installed (Debian package units); skipping";
  std::vector<Pair> pairs;
  for (const auto& group : kGroups)
    for (const Unit& from : group)
      for (const Unit& to : group) pairs.push_back(Pair{from, to});
  ASSERT_TRUE(in_units_task([&pairs] {
    for (Pair& p : pairs) {
      qn_sexp* form = L({Y("ConvertUnit"), F(kValue, p.from.ours), S(p.to.ours)});
      qn_sexp* result = qn_ConvertUnit(Env0, form, nullptr, nullptr, 0);
      ASSERT_NE(get_type(result), SEXP_ERROR) << p.from.ours << " -> " << p.to.ours << ": " << describe(result);
      EXPECT_EQ(lang_test::text_of(get_type(result) == SEXP_INTEGER ? as_integer(result)->unit
                                                                    : as_floating(result)->unit),
                p.to.ours);
      p.ours = number_of(result);
    }
  }));
  std::vector<std::string> answers = run_gnu_units(pairs);
  ASSERT_EQ(answers.size(), pairs.size()) << "one answer line per conversion";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Pair& p = pairs[i];
    char* end = nullptr;
    double theirs = std::strtod(answers[i].c_str(), &end);
    ASSERT_TRUE(end != answers[i].c_str() && *end == 0) << p.from.gnu << " -> " << p.to.gnu << ": " << answers[i];
    EXPECT_NEAR(p.ours, theirs, 1e-9 * std::fabs(theirs))
        << kValue << " " << p.from.ours << " -> " << p.to.ours << " (GNU: " << p.from.gnu << " -> " << p.to.gnu << ")";
  }
}

// The integer path (integer operands of "+", "-", "=", "<" ...) converts
// with the integer forms of the ratios, truncating each step: pi becomes
// 3, so angle conversions are off by pi/3, and every fraction is cut.
TEST(UnitsAgainstGnuUnits, IntegerPathDiffersByDesign) {
  struct Row {
    const char* from;
    const char* to;
    std::int32_t value;
    std::int32_t integer_path;  // conv_unit_integer
    double floating_path;       // conv_unit, as GNU units has it
  };
  const Row rows[] = {
      {"rad", "degree", 1, 60, 57.29577951308232},
      {"rad", "'", 1, 3600, 3437.7467707849396},
      {"rad", "''", 1, 216000, 206264.80624709636},
      {"degree", "rad", 180, 3, 3.141592653589793},
      {"degree", "rad", 1, 0, 0.017453292519943295},
      {"'", "degree", 90, 1, 1.5},
      {"inch", "cm", 1, 2, 2.54},
      {"feet", "inch", 1, 12, 12},
      {"cm", "m", 250, 2, 2.5},
      {"sec", "min", 59, 0, 59.0 / 60},
  };
  ASSERT_TRUE(in_units_task([&rows] {
    const uenv* ue = get_uenv(Env0);
    for (const Row& row : rows) {
      dim_vector from;
      dim_vector to;
      name2dim(ue, &from, LStr(row.from));
      name2dim(ue, &to, LStr(row.to));
      int status = -1;
      EXPECT_EQ(conv_unit_integer(&status, ue, row.value, from, to), row.integer_path)
          << row.value << " " << row.from << " -> " << row.to;
      status = -1;
      double exact = conv_unit_floating(&status, ue, row.value, from, to);
      EXPECT_NEAR(exact, row.floating_path, 1e-12 * std::fabs(row.floating_path))
          << row.value << " " << row.from << " -> " << row.to;
    }
  }));
}

}  // namespace
