// Unit environments: the built-in one of Env0, adding units and aliases,
// copies, the named list, unit texts and vectors, and the conversions.
#include "lang/units/units.h"
#include "runtime/charcode/code_manager.h"
#include "tests/lang/ops/ops_values.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

#include <numbers>
#include <string>

namespace {

using lang_test::LStr;
using lang_test::text_of;
using ops_test::in_units_task;

// The environment belongs to Env0 and is shared by the tests; the const return type keeps them
// from adding to it. Tests that add units make their own with new_uenv.
const uenv* builtin() { return get_uenv(Env0); }

// The cast gives both branches of the conditional the same pointer type. A null text goes to
// name2dim as null, which has to yield a vector without units.
dim_vector vector_of(const uenv* ue, const char* text) {
  dim_vector v;
  name2dim(ue, &v, text != nullptr ? static_cast<const l_char*>(LStr(text)) : nullptr);
  return v;
}

std::string name_of(const uenv* ue, const dim_vector& v) { return text_of(dim2name(ue, v)); }

// Each element is given as index, power and factor. Dimensions that are not listed stay as
// zero_unit left them, that is, unused.
dim_vector make_vector(std::initializer_list<std::pair<int, dim_element>> elements) {
  dim_vector v;
  zero_unit(&v);
  for (const auto& [d, e] : elements) v.dim[d] = e;
  return v;
}

// Returns 0 for an unknown name, which cannot be mistaken for a unit because the indexes start at
// 1.
std::uint16_t index_of(const uenv* ue, int d, const char* name) {
  const system_unit* u = find_system_unit(ue, d, LStr(name));
  return u != nullptr ? static_cast<std::uint16_t>(u->index) : 0;
}

TEST(UnitEnv, BuiltinUnitsAreSortedAndNumbered) {
  ASSERT_TRUE(in_units_task([] {
    struct Row {
      int dimension;
      const char* name;
      int index;
      std::int64_t int_a;
      std::int64_t int_b;
    };
    // int_a of the unit make int_b of the base unit: 100 cm are 1 m, 10000 inch are 254 m, and 60
    // sec are 1 min. Within a dimension the index rises with the size of the unit, from mm at 1 to
    // km at 7.
    const Row rows[] = {
        {kDimLength, "mm", 1, 1000, 1},    {kDimLength, "cm", 2, 100, 1},     {kDimLength, "inch", 3, 10000, 254},
        {kDimLength, "feet", 4, 10000, 3048}, {kDimLength, "yard", 5, 10000, 9144}, {kDimLength, "m", 6, 1, 1},
        {kDimLength, "km", 7, 1, 1000},    {kDimTime, "sec", 1, 60, 1},       {kDimTime, "min", 2, 1, 1},
        {kDimTime, "h", 3, 1, 60},         {kDimMass, "mg", 1, 1000, 1},      {kDimMass, "g", 2, 1, 1},
        {kDimMass, "kg", 3, 1, 1000},      {kDimAngle, "''", 1, 648000, 3},   {kDimAngle, "'", 2, 10800, 3},
        {kDimAngle, "degree", 3, 180, 3},  {kDimAngle, "rad", 4, 1, 1},
    };
    for (const Row& row : rows) {
      const system_unit* u = find_system_unit(builtin(), row.dimension, LStr(row.name));
      ASSERT_NE(u, nullptr) << row.name;
      EXPECT_EQ(u->index, row.index) << row.name;
      EXPECT_EQ(unit_by_index(builtin(), row.dimension, row.index), u) << row.name;
      EXPECT_EQ(u->int_a, row.int_a) << row.name;
      EXPECT_EQ(u->int_b, row.int_b) << row.name << " (pi truncates to 3)";
    }
    // The floating ratio keeps the full pi; only the integer pair truncates it.
    EXPECT_DOUBLE_EQ(find_system_unit(builtin(), kDimAngle, LStr("degree"))->b, std::numbers::pi);
    // Length has seven units, so 1 to 7 are valid and the indexes just outside give null.
    EXPECT_EQ(unit_by_index(builtin(), kDimLength, 0), nullptr);
    EXPECT_EQ(unit_by_index(builtin(), kDimLength, 8), nullptr);
  }));
}

TEST(UnitEnv, TextsToVectorsAndBack) {
  ASSERT_TRUE(in_units_task([] {
    const uenv* ue = builtin();
    // Indexes are looked up by name, so the vectors below do not depend on the numbering.
    const std::uint16_t m = index_of(ue, kDimLength, "m");
    const std::uint16_t cm = index_of(ue, kDimLength, "cm");
    const std::uint16_t sec = index_of(ue, kDimTime, "sec");
    const std::uint16_t inch = index_of(ue, kDimLength, "inch");
    struct Row {
      const char* what;
      dim_vector vector;
      const char* name;
    };
    // An alias has to match index, power and factor together: m^2 with factor 100 is a, while with
    // factor 1 it is spelled out. A factor that no alias covers cannot be written as text, so m^3
    // with factor 100 gives the empty name.
    const Row rows[] = {
        {"m^2", make_vector({{kDimLength, {m, 2, 1}}}), "m^2"},
        {"m^2 with factor 100", make_vector({{kDimLength, {m, 2, 100}}}), "a"},
        {"inch^-1", make_vector({{kDimLength, {inch, -1, 1}}}), "dpi"},
        {"composed", make_vector({{kDimLength, {cm, 1, 1}}, {kDimTime, {sec, -1, 1}}}), "cm*sec^-1"},
        {"self alias", make_vector({{kDimLength, {cm, 1, 1}}}), "cm"},
        {"unnameable factor", make_vector({{kDimLength, {m, 3, 100}}}), ""},
        {"unitless", make_vector({}), ""},
    };
    for (const Row& row : rows) EXPECT_EQ(name_of(ue, row.vector), row.name) << row.what;

    // name2dim: aliases only as whole texts, unknown names ignored.
    EXPECT_EQ(name_of(ue, vector_of(ue, "m*a")), "m") << "alias inside a compound";
    EXPECT_EQ(name_of(ue, vector_of(ue, "m*unknown")), "m");
    EXPECT_EQ(name_of(ue, vector_of(ue, "a")), "a");
    // An alias keeps its size in the factor, so a is 100 times m^2 and the number itself need not
    // change.
    EXPECT_EQ(vector_of(ue, "a").dim[kDimLength].factor, 100);
    EXPECT_EQ(vector_of(ue, "l").dim[kDimLength].factor, 1000);
    EXPECT_EQ(vector_of(ue, "dl").dim[kDimLength].factor, 100);
    EXPECT_EQ(name_of(ue, vector_of(ue, "sec^-1*cm")), "cm*sec^-1") << "dimension order";
    // The parts come out as length, time, mass, whatever order the text had.
    EXPECT_EQ(name_of(ue, vector_of(ue, "kg*m^2*sec^-2")), "m^2*sec^-2*kg");
    EXPECT_EQ(name_of(ue, vector_of(ue, "m^x")), "m") << "an unreadable power is 1";
    EXPECT_EQ(name_of(ue, vector_of(ue, "")), "");
    EXPECT_EQ(name_of(ue, vector_of(ue, nullptr)), "");
    // Both name2dim and dim2name have to accept a null environment here.
    EXPECT_EQ(name_of(nullptr, vector_of(nullptr, "m")), "") << "without a unit environment";
  }));
}

TEST(UnitEnv, CommonVectorsAndNormalisation) {
  ASSERT_TRUE(in_units_task([] {
    const uenv* ue = builtin();
    dim_vector m = vector_of(ue, "m");
    dim_vector cm = vector_of(ue, "cm");
    dim_vector sec = vector_of(ue, "sec");
    dim_vector r;
    // For integers the smaller unit wins, since 1 m is exactly 100 cm but 1 cm is no whole number
    // of metres. The floating version can afford the larger one.
    fit_dimension_integer(&r, m, cm);
    EXPECT_EQ(name_of(ue, r), "cm");
    fit_dimension_floating(&r, m, cm);
    EXPECT_EQ(name_of(ue, r), "m");
    fit_dimension_integer(&r, m, sec);
    EXPECT_EQ(name_of(ue, r), "m*sec") << "each side's own dimension";
    // Only the powers are compared, so m and cm count as equal although their units differ.
    EXPECT_EQ(dim_power_cmp(m, cm), 0);
    EXPECT_EQ(dim_power_cmp(m, sec), -1);

    // No alias covers m^3 with factor 100, so the factor has to move into the number: 2 * 100 =
    // 200, and the vector becomes a plain m^3 that can be named.
    dim_vector unnamed = vector_of(ue, "m^3");
    unnamed.dim[kDimLength].factor = 100;
    std::int32_t i = 2;
    normalize_dim_integer(ue, &unnamed, &i);
    EXPECT_EQ(i, 200);
    EXPECT_EQ(name_of(ue, unnamed), "m^3");
    dim_vector named = vector_of(ue, "a");
    double f = 2;
    normalize_dim_floating(ue, &named, &f);
    EXPECT_EQ(f, 2) << "a named vector stays";
    EXPECT_EQ(named.dim[kDimLength].factor, 100);
  }));
}

TEST(UnitEnv, Conversions) {
  ASSERT_TRUE(in_units_task([] {
    const uenv* ue = builtin();
    struct Row {
      const char* from;
      const char* to;
      double value;
      double expected;
    };
    // Each part of a compound is converted on its own and raised to its power: m^2 to cm^2 is 100
    // * 100, and m*sec^-1 to km*h^-1 is 3600 / 1000 = 3.6.
    const Row rows[] = {
        {"cm", "m", 1, 0.01},        {"inch", "cm", 1, 2.54},     {"h", "sec", 1, 3600},
        {"a", "m^2", 1, 100},        {"l", "cm^3", 1, 1000},      {"dpi", "dot/cm", 1, 1 / 2.54},
        {"degree", "rad", 1, 0.017453292519943295},               {"rad", "degree", 1, 57.29577951308232},
        {"m^2", "cm^2", 1, 10000},   {"m*sec^-1", "km*h^-1", 1, 3.6},
    };
    for (const Row& row : rows) {
      // Neither 0 nor -1, so the check proves that success was actually written.
      int status = 7;
      double x = conv_unit(&status, ue, row.value, LStr(row.from), LStr(row.to));
      EXPECT_EQ(status, 0) << row.from << " -> " << row.to;
      // The tolerance is relative to the expected value, which works because every row expects a
      // positive number.
      EXPECT_NEAR(x, row.expected, 1e-12 * row.expected) << row.from << " -> " << row.to;
    }
    int status = 0;
    // A failed conversion hands the number back unchanged, so the status is the only sign of
    // failure.
    EXPECT_EQ(conv_unit(&status, ue, 5, LStr("m"), LStr("sec")), 5);
    EXPECT_EQ(status, -1);
    // With a null environment the status is not written at all, so a caller has to set it before
    // the call.
    status = 7;
    EXPECT_EQ(conv_unit(&status, nullptr, 5, LStr("m"), LStr("cm")), 5) << "no unit environment";
    EXPECT_EQ(status, 7) << "status untouched";

    // The integer path: ratios in integers, pi as 3.
    struct IntRow {
      const char* from;
      const char* to;
      std::int32_t value;
      std::int32_t expected;
    };
    // The integer ratios give 180 / 3 = 60 degrees for a rad, and 120 * 3 / 180 = 2 the other way.
    // An inch is 254 * 100 / 10000 = 2.54 cm, cut to 2. The last row comes close to the 32-bit
    // limit of 2147483647.
    const IntRow int_rows[] = {
        {"rad", "degree", 1, 60},   {"degree", "rad", 120, 2},    {"inch", "cm", 1, 2},
        {"inch", "mm", 10, 254},    {"h", "sec", 1, 3600},        {"a", "m^2", 3, 300},
        {"km", "mm", 2000, 2000000000},
    };
    for (const IntRow& row : int_rows) {
      dim_vector from = vector_of(ue, row.from);
      dim_vector to = vector_of(ue, row.to);
      int st = 7;
      EXPECT_EQ(conv_unit_integer(&st, ue, row.value, from, to), row.expected) << row.from << " -> " << row.to;
      EXPECT_EQ(st, 0);
    }
  }));
}

TEST(UnitEnv, AddingUnitsAndAliases) {
  ASSERT_TRUE(in_units_task([] {
    uenv* ue = new_uenv();
    EXPECT_EQ(n_new_su(ue, kDimLength, "m", 1, 1), 0);
    EXPECT_EQ(n_new_su(ue, kDimLength, "km", 1, 1000), 0);
    // Added last but largest in count per metre, so it goes in front and the later units are
    // renumbered.
    EXPECT_EQ(n_new_su(ue, kDimLength, "mm", 1000, 1), 0);
    EXPECT_EQ(n_new_su(ue, kDimLength, "m", 5, 1), -1) << "a name exists once per dimension";
    EXPECT_EQ(n_new_su(ue, kDimTime, "m", 1, 1), 0) << "another dimension may reuse it";
    EXPECT_EQ(index_of(ue, kDimLength, "mm"), 1);
    EXPECT_EQ(index_of(ue, kDimLength, "m"), 2);
    EXPECT_EQ(index_of(ue, kDimLength, "km"), 3);
    // Equal ratios: the newcomer goes after the existing unit.
    EXPECT_EQ(n_new_su(ue, kDimLength, "metre", 1, 1), 0);
    EXPECT_EQ(index_of(ue, kDimLength, "m"), 2);
    EXPECT_EQ(index_of(ue, kDimLength, "metre"), 3);
    // The km moved from 3 to 4. Indexes, and vectors that hold them, are therefore good only until
    // the next unit is added to the same dimension.
    EXPECT_EQ(index_of(ue, kDimLength, "km"), 4);
    for (int i = 0; i < 20; ++i) {
      std::string name = "u" + std::to_string(i);
      // The counts per metre start at 1e6, far above the 1000 of mm, so each new unit is smaller
      // than those before it and takes index 1. With twenty of them ahead of mm, m and metre, km
      // ends at 24.
      ASSERT_EQ(n_new_su(ue, kDimLength, name.c_str(), 1e6 + i, 1), 0) << "the index table grows";
    }
    EXPECT_EQ(index_of(ue, kDimLength, "u19"), 1);
    EXPECT_EQ(index_of(ue, kDimLength, "km"), 24);
    EXPECT_EQ(unit_by_index(ue, kDimLength, 24), find_system_unit(ue, kDimLength, LStr("km")));

    // Gives the units aliases under their own names; km can be found as an alias after this call.
    system_unit_alias(ue);
    EXPECT_NE(find_alias(ue, LStr("km")), nullptr);
    dim_vector v = vector_of(ue, "m^2");
    EXPECT_EQ(n_new_ua(ue, v, "sq"), 0);
    // Both the vector and the name of an alias have to be new, since lookups run in both
    // directions.
    EXPECT_EQ(n_new_ua(ue, v, "sq2"), -1) << "an equal vector exists";
    EXPECT_EQ(n_new_ua(ue, vector_of(ue, "m^3"), "sq"), -1) << "the name exists";
    EXPECT_EQ(name_of(ue, v), "sq");

    // copy_uenv1 keeps units and indexes but no aliases; copy_uenv2 brings
    // the aliases over by unit name.
    uenv* copy = copy_uenv1(ue);
    EXPECT_EQ(index_of(copy, kDimLength, "km"), 24);
    EXPECT_EQ(find_alias(copy, LStr("sq")), nullptr);
    copy_uenv2(copy, ue);
    // The vector is built from the copy, so this also shows that its alias refers to the copy's
    // own units.
    EXPECT_EQ(name_of(copy, vector_of(copy, "m^2")), "sq");
  }));
}

TEST(UnitEnv, NamedEnvironments) {
  ASSERT_TRUE(in_units_task([] {
    uenv* first = new_uenv();
    uenv* second = new_uenv();
    set_uenv_name(first, LStr("named-a"));
    EXPECT_EQ(search_uenv_name(LStr("named-a")), first);
    set_uenv_name(first, LStr("named-b"));
    EXPECT_EQ(search_uenv_name(LStr("named-a")), nullptr) << "the old name is unregistered";
    EXPECT_EQ(search_uenv_name(LStr("named-b")), first);
    // A second registration under the same name hides the first and does not replace it, so
    // deleting the name once brings the first back.
    set_uenv_name(second, LStr("named-b"));
    EXPECT_EQ(search_uenv_name(LStr("named-b")), second) << "the newest registration is found first";
    del_uenv_name(LStr("named-b"));
    EXPECT_EQ(search_uenv_name(LStr("named-b")), first);
    // Also leaves neither environment registered for the tests that follow.
    del_uenv_name(LStr("named-b"));
    EXPECT_EQ(search_uenv_name(LStr("named-b")), nullptr);
    int length = 0;
    // Renaming and deleting relink the next pointers, so the walk has to reach null after few
    // steps.
    for (uenv* ue = ue_name_list; ue != nullptr; ue = ue->next) ++length;
    EXPECT_LT(length, 100) << "the list stays a list";
  }));
}

TEST(UnitEnv, ResourceUnitReference) {
  ASSERT_TRUE(in_units_task([] {
    c_unit record{};
    // The record owns these copies; free_c_unit releases them and sets both pointers to null.
    record.unit = ll_copy_str(LStr("dot/mm"));
    record.url = ll_copy_str(LStr("http://host/u"));
    EXPECT_EQ(text_of(reso_c_unit(&record)), "dot/mm^-1");
    free_c_unit(&record);
    EXPECT_EQ(record.unit, nullptr);
    EXPECT_EQ(record.url, nullptr);
    // The environment belongs to Env0 and is only borrowed. The texts are already null, so this
    // pointer is all that zero_c_unit has left to clear.
    record.unit_env = get_uenv(Env0);
    zero_c_unit(&record);
    EXPECT_EQ(record.unit_env, nullptr);
    EXPECT_EQ(reso_c_unit(&record), nullptr);
  }));
}

}  // namespace
