// ConvertUnit, GetUnit, SetUnit and UnitSystem called as the evaluator
// calls them: the form (with evaluated arguments where the builtin asks
// for them) and the head's attributes.
#include "lang/units/units.h"
#include "runtime/charcode/code_manager.h"
#include "tests/lang/ops/ops_values.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lang_test::LStr;
using lang_test::text_of;
using namespace ops_test;

// Builds the chain from the last pair to the first, since new_sym_field takes the rest of the
// chain as its last argument. The fields therefore end up in the order written, and an empty list
// gives null.
qn_sym_field* attrs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  qn_sym_field* chain = nullptr;
  for (auto it = pairs.end(); it != pairs.begin();) {
    --it;
    chain = new_sym_field(LStr(it->first), LStr(it->second), chain);
  }
  return chain;
}

// A symbol carrying attributes, as the reader makes a tag's head.
qn_sexp* head(const char* name, std::initializer_list<std::pair<const char*, const char*>> pairs) {
  qn_sexp* symbol = Y(name);
  as_symbol(symbol)->fields = attrs(pairs);
  return symbol;
}

// Runs the builtin in Env0, so only the built-in units apply; convert_in below takes the
// environment as a parameter. A null unit is passed on as the second argument.
std::string convert(qn_sexp* number, qn_sexp* unit) {
  return describe(qn_ConvertUnit(Env0, L({Y("ConvertUnit"), number, unit}), nullptr, nullptr, 0));
}

// For error values only: it reads the detail without checking the type first.
std::string detail_of(qn_sexp* error) { return describe(as_error(error)->detail); }

TEST(UnitBuiltins, ConvertUnit) {
  ASSERT_TRUE(in_units_task([] {
    // The expected text is what describe() prints: i: or f: before a number and its unit, or e:
    // with the error code and the name of the failing function.
    struct Row {
      const char* what;
      qn_sexp* number;
      qn_sexp* unit;
      std::string expected;
    };
    // The type of the result follows its value, not the type of the input. The floating 2 cm gives
    // 2 * 10 = 20, which is whole, so it becomes an integer, while the integer 1 cm gives 0.01 m
    // and turns floating. 3e9 is whole too, but lies above the 32-bit limit of 2147483647 and
    // stays floating.
    const Row rows[] = {
        {"whole result is an integer", F(2, "cm"), S("mm"), "i:20 mm"},
        {"fraction stays floating", I(1, "cm"), S("m"), "f:0.01 m"},
        {"inch to cm", I(1, "inch"), S("cm"), "f:2.54 cm"},
        {"hour to seconds", I(1, "h"), S("sec"), "i:3600 sec"},
        {"are to m^2", I(1, "a"), S("m^2"), "i:100 m^2"},
        {"litre to cm^3", I(1, "l"), S("cm^3"), "i:1000 cm^3"},
        {"dpi to dot/cm", I(1, "dpi"), S("dot/cm"), "f:" + float_text(1 / 2.54) + " dot/cm"},
        {"degree to rad", I(1, "degree"), S("rad"), "f:" + float_text(0.017453292519943295) + " rad"},
        {"rad to degree", I(1, "rad"), S("degree"), "f:" + float_text(57.29577951308232) + " degree"},
        {"beyond 32 bits stays floating", F(3e9, "m"), S("m"), "f:3000000000 m"},
        {"unitless to null", I(5), nullptr, "i:5"},
        {"unitless to the empty text", I(5), S(""), "i:5"},
        {"cm to null", I(5, "cm"), nullptr, "e:0x80040503 ConvertUnit"},
        {"m to sec", I(5, "m"), S("sec"), "e:0x80040503 ConvertUnit"},
        {"number is a string", S("5"), S("cm"), "e:0x80030806 ConvertUnit"},
        {"unit is a symbol", I(5), Y("cm"), "e:0x80030806 ConvertUnit"},
        {"number is null", nullptr, S("cm"), "e:0x80030806 ConvertUnit"},
    };
    for (const Row& row : rows) EXPECT_EQ(convert(row.number, row.unit), row.expected) << row.what;
    // The text from describe() shows only code and function, so the detail messages are checked
    // separately, one for each of the two error codes in the table.
    EXPECT_EQ(detail_of(qn_ConvertUnit(Env0, L({Y("ConvertUnit"), I(5, "cm"), nullptr}), nullptr, nullptr, 0)),
              "s:Cannot convert");
    EXPECT_EQ(detail_of(qn_ConvertUnit(Env0, L({Y("ConvertUnit"), S("x"), nullptr}), nullptr, nullptr, 0)),
              "s:type missmatch");
  }));
}

TEST(UnitBuiltins, GetUnitAndSetUnit) {
  ASSERT_TRUE(in_units_task([] {
    auto get = [](qn_sexp* v) { return describe(qn_GetUnit(Env0, L({Y("GetUnit"), v}), nullptr, nullptr, 0)); };
    EXPECT_EQ(get(I(5, "cm")), "s:cm");
    EXPECT_EQ(get(F(5, "m^2")), "s:m^2");
    // A number without a unit gives the empty text, not null and not an error.
    EXPECT_EQ(get(I(5)), "s:");
    EXPECT_EQ(get(S("5")), "e:0x80030806 GetUnit");
    EXPECT_EQ(detail_of(qn_GetUnit(Env0, L({Y("GetUnit"), S("5")}), nullptr, nullptr, 0)), "s:type missmatch");

    // The new unit comes from the unit attribute of the head, so the form holds nothing but the
    // value.
    auto set = [](qn_sexp* v, qn_sym_field* a) {
      return describe(qn_SetUnit(Env0, L({Y("SetUnit"), v}), nullptr, a, 0));
    };
    EXPECT_EQ(set(I(5, "m"), attrs({{"unit", "cm"}})), "i:5 cm") << "no conversion";
    EXPECT_EQ(set(F(2.5), attrs({{"unit", "dpi"}})), "f:2.5 dpi");
    // An empty unit attribute and a missing one both strip the unit from the number.
    EXPECT_EQ(set(I(5, "m"), attrs({{"unit", ""}})), "i:5");
    EXPECT_EQ(set(I(5, "m"), nullptr), "i:5");
    EXPECT_EQ(set(L({I(1)}), attrs({{"unit", "cm"}})), "e:0x80030806 SetUnit");
    // Kept in a variable so that it can be looked at after the call: SetUnit has to return a new
    // number, since the old one may be in use elsewhere.
    qn_sexp* original = I(5, "m");
    qn_SetUnit(Env0, L({Y("SetUnit"), original}), nullptr, attrs({{"unit", "cm"}}), 0);
    EXPECT_EQ(describe(original), "i:5 m") << "the argument is not changed";
  }));
}

// The items reach the builtin unevaluated, as symbols such as per-inch show; UnitSystem evaluates
// the two numbers of a System item itself. With no items the form is the head alone.
qn_sexp* unit_system(qnisp_env* env, qn_sym_field* attributes, std::initializer_list<qn_sexp*> items) {
  qn_sexp* form = cons(Y("UnitSystem"), L(items));
  return qn_UnitSystem(env, form, nullptr, attributes, 0);
}

// Names are looked up in the unit environment in force for env, its own or one inherited from a
// parent.
std::string convert_in(qnisp_env* env, qn_sexp* number, const char* unit) {
  return describe(qn_ConvertUnit(env, L({Y("ConvertUnit"), number, S(unit)}), nullptr, nullptr, 0));
}

TEST(UnitBuiltins, UnitSystemAddsUnitsAndAliases) {
  ASSERT_TRUE(in_units_task([] {
    qnisp_env* env = new_env(Env0);
    qn_sexp* env_value = get_env(env);  // keeps the environment alive
    (void)env_value;
    // 0.0254 base units (metres) are 72 points; the second number is
    // evaluated, through a variable here.
    set_env(env, LStr("per-inch"), I(72));
    // Time counts in minutes, so the fortnight is 14 * 24 * 60 = 20160 of them. The alias is
    // written in terms of pt, which the first item defines, so the System items have to come
    // before it.
    qn_sexp* r = unit_system(env, attrs({{"name", "print-units"}}),
                             {
                                 L({head("System", {{"name", "pt"}, {"dim", "l"}}), F(0.0254), Y("per-inch")}),
                                 L({head("System", {{"name", "fortnight"}, {"dim", "t"}}), I(20160), I(1)}),
                                 L({head("Alias", {{"name", "dot/pt"}, {"dim", "pt^-1"}, {"rate", "2"}})}),
                             });
    ASSERT_EQ(r, nullptr) << describe(r);
    // Starts at a value other than 0, so the check below proves that conv_unit wrote it.
    int status = -1;
    EXPECT_NEAR(conv_unit(&status, get_uenv(env), 1, LStr("inch"), LStr("pt")), 72.0, 1e-9);
    EXPECT_EQ(status, 0);
    // 20160 minutes / 60 = 336 hours, a whole number and so an integer.
    EXPECT_EQ(convert_in(env, I(1, "fortnight"), "h"), "i:336 h");
    EXPECT_EQ(convert_in(env, I(1, "a"), "m^2"), "i:100 m^2") << "the inherited aliases are kept";
    dim_vector v;
    name2dim(get_uenv(env), &v, LStr("pt^-1"));
    // Without the alias this vector would be spelled out as pt^-1, so the short name shows that
    // the alias is found by its vector as well.
    EXPECT_EQ(text_of(dim2name(get_uenv(env), v)), "dot/pt");
    EXPECT_EQ(convert_in(Env0, I(1, "inch"), "pt"), "e:0x80040503 ConvertUnit") << "Env0 is unchanged";
    // The registered environment is the very one attached to env, not a copy, so a later change to
    // it would be seen through both.
    EXPECT_EQ(search_uenv_name(LStr("print-units")), get_uenv(env));

    // inherit by name in another environment.
    qnisp_env* other = new_env(Env0);
    qn_sexp* other_value = get_env(other);
    (void)other_value;
    // With inherit and no items nothing new has to be built: the named environment itself is
    // attached and is now shared by env and other.
    ASSERT_EQ(unit_system(other, attrs({{"inherit", "print-units"}}), {}), nullptr);
    EXPECT_EQ(get_uenv(other), search_uenv_name(LStr("print-units")));
  }));
}

TEST(UnitBuiltins, UnitSystemWithoutItems) {
  ASSERT_TRUE(in_units_task([] {
    qnisp_env* env = new_env(Env0);
    qn_sexp* keep = get_env(env);
    (void)keep;
    uenv* own = new_uenv();
    // Gives env a unit environment of its own first, so that its removal can be seen.
    set_uenv(env, own);
    ASSERT_EQ(unit_system(env, attrs({{"inherit", "new"}}), {}), nullptr);
    EXPECT_EQ(as_table(env)->unit_env, nullptr) << "its own unit environment is removed";
    EXPECT_EQ(get_uenv(env), get_uenv(Env0)) << "so the parent's is in force";

    ASSERT_EQ(unit_system(env, nullptr, {}), nullptr);
    // The pointer is the parent's own, so env and Env0 now share one unit environment.
    EXPECT_EQ(as_table(env)->unit_env, get_uenv(Env0)) << "the one in force is attached";

    qn_sexp* e = unit_system(env, attrs({{"inherit", "no-such-units"}}), {});
    EXPECT_EQ(describe(e), "e:0x80040501 UnitSystem");
    EXPECT_EQ(detail_of(e), "(s:undefined unit environment)");
  }));
}

TEST(UnitBuiltins, UnitSystemWithInheritNewStartsEmpty) {
  ASSERT_TRUE(in_units_task([] {
    qnisp_env* env = new_env(Env0);
    qn_sexp* keep = get_env(env);
    (void)keep;
    ASSERT_EQ(unit_system(env, attrs({{"inherit", "new"}}),
                          {L({head("System", {{"name", "step"}, {"dim", "l"}}), I(1), I(1)})}),
              nullptr);
    EXPECT_EQ(convert_in(env, I(3, "step"), "step"), "i:3 step");
    // Names that are not known are skipped, which leaves both sides without a dimension. They
    // count as compatible, the number stays 1, and the result still carries the requested text cm.
    EXPECT_EQ(convert_in(env, I(1, "m"), "cm"), "i:1 cm") << "m and cm are unknown here: both unitless";
  }));
}

TEST(UnitBuiltins, UnitSystemErrorsAttachNothing) {
  ASSERT_TRUE(in_units_task([] {
    qnisp_env* env = new_env(Env0);
    qn_sexp* keep = get_env(env);
    (void)keep;
    qn_sexp* good_system = L({head("System", {{"name", "pt"}, {"dim", "l"}}), I(1), I(72)});
    qn_sexp* alias = L({head("Alias", {{"name", "x"}, {"dim", "m"}})});
    // The arrays behind the items lists live as long as the rows table because they are written
    // directly in its initializer. A Row copied out of the table would not extend their life.
    struct Row {
      const char* what;
      std::initializer_list<qn_sexp*> items;
      std::string error;
      std::string detail;
    };
    // Faults in the overall shape are reported as UnitSystem, and faults inside a tag as
    // UnitSystem/System, for Alias tags too. A failed evaluation passes through with its own code
    // and function name. An empty detail means that the detail is not compared.
    const Row rows[] = {
        {"System after Alias", {alias, good_system}, "e:0x80030806 UnitSystem", "(s:System tag after Alias tags)"},
        {"unknown tag", {L({Y("Unit"), I(1)})}, "e:0x80030806 UnitSystem", "(s:invalid tag in UnitSystem element)"},
        {"not a list", {I(5)}, "e:0x80030806 UnitSystem", "(s:invalid tag in UnitSystem element)"},
        {"System too short", {L({head("System", {{"name", "pt"}, {"dim", "l"}}), I(1)})},
         "e:0x80030502 UnitSystem/System", "s:invalid param length"},
        {"System without dim", {L({head("System", {{"name", "pt"}}), I(1), I(2)})},
         "e:0x80040503 UnitSystem/System", "s:invalid attribute parameter"},
        {"System of angle", {L({head("System", {{"name", "grad"}, {"dim", "a"}}), I(1), I(2)})},
         "e:0x80030806 UnitSystem/System", "(s:type missmatch)"},
        {"System with a string number", {L({head("System", {{"name", "pt"}, {"dim", "l"}}), S("1"), I(2)})},
         "e:0x80030806 UnitSystem/System", "(s:type missmatch)"},
        {"System with an undefined symbol", {L({head("System", {{"name", "pt"}, {"dim", "l"}}), Y("nowhere"), I(2)})},
         "e:0x80030705 eval(symbol)", ""},
        {"Alias with an element", {L({head("Alias", {{"name", "x"}, {"dim", "m"}}), I(1)})},
         "e:0x80030502 UnitSystem/System", "s:invalid param length"},
        {"Alias without name", {L({head("Alias", {{"dim", "m"}})})}, "e:0x80040503 UnitSystem/System",
         "s:invalid attribute parameter"},
    };
    // All rows use the same env and the same name, so anything a failed call leaves behind would
    // also show up in the rows after it.
    for (const Row& row : rows) {
      qn_sexp* e = unit_system(env, attrs({{"name", "never-registered"}}), row.items);
      EXPECT_EQ(describe(e), row.error) << row.what;
      // EXPECT_EQ does not stop the test, so the type is checked again before the detail is read
      // from a value that may not be an error.
      if (!row.detail.empty() && get_type(e) == SEXP_ERROR) {
        EXPECT_EQ(detail_of(e), row.detail) << row.what;
      }
      EXPECT_EQ(as_table(env)->unit_env, nullptr) << row.what << ": nothing attached";
    }
    EXPECT_EQ(search_uenv_name(LStr("never-registered")), nullptr);
  }));
}

}  // namespace
