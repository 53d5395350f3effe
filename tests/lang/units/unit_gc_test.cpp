// Unit environments across collections: what an environment or the named
// list holds survives, down to every unit and alias text; what nothing
// holds is reclaimed.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/units/units.h"
#include "tests/lang/ops/ops_values.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

namespace {

using lang_test::LStr;
using namespace ops_test;

// Used both after a GcScope has ended, to see what is still held, and inside one, to clear old
// garbage before counting.
void collect() { gc_tick_notin_tick(nullptr, 0); }

qn_sym_field* attrs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  qn_sym_field* chain = nullptr;
  for (auto it = pairs.end(); it != pairs.begin();) {
    --it;
    chain = new_sym_field(LStr(it->first), LStr(it->second), chain);
  }
  return chain;
}

// Defines a length unit by saying that first metres are second of it, so (1, 10) makes a hand a
// tenth of a metre.
qn_sexp* system_item(const char* name, int first, int second) {
  qn_sexp* head = Y("System");
  as_symbol(head)->fields = attrs({{"name", name}, {"dim", "l"}});
  return L({head, I(first), I(second)});
}

std::string convert_in(qnisp_env* env, qn_sexp* number, const char* unit) {
  return describe(qn_ConvertUnit(env, L({Y("ConvertUnit"), number, S(unit)}), nullptr, nullptr, 0));
}

TEST(UnitGc, AttachedAndNamedEnvironmentsSurvive) {
  ASSERT_TRUE(in_units_task([] {
    qnisp_env* env = nullptr;
    {
      GcScope scope("unit gc build");
      env = new_env(Env0);
      // This binding is what holds env once the scope ends; the plain pointer outside is there for
      // the checks.
      set_env(Env1, LStr("unit-gc-env"), get_env(env));
      qn_sexp* form = L({Y("UnitSystem"), system_item("hand", 1, 10)});
      ASSERT_EQ(qn_UnitSystem(env, form, nullptr, attrs({{"name", "unit-gc-named"}}), 0), nullptr);
      // A second one, only on the named list.
      qnisp_env* scratch = new_env(nullptr);
      form = L({Y("UnitSystem"), system_item("span", 1, 5)});
      // The scratch environment is bound nowhere, so after the scope only the named list leads to
      // these units.
      ASSERT_EQ(qn_UnitSystem(scratch, form, nullptr, attrs({{"name", "unit-gc-listed"}, {"inherit", "new"}}), 0),
                nullptr);
    }
    collect();
    collect();
    EXPECT_EQ(convert_in(env, I(1, "m"), "hand"), "i:10 hand");
    EXPECT_EQ(convert_in(env, I(1, "a"), "m^2"), "i:100 m^2");
    uenv* listed = search_uenv_name(LStr("unit-gc-listed"));
    ASSERT_NE(listed, nullptr);
    // Checked before the units are read, since a released block must not be followed.
    EXPECT_FALSE(mem_is_released(listed));
    const system_unit* span = find_system_unit(listed, kDimLength, LStr("span"));
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(lang_test::text_of(span->name), "span");
    // A System tag also registers its unit as an alias, and that entry has to survive too.
    EXPECT_NE(find_alias(listed, LStr("span")), nullptr);
    // Drops the binding and both names, so that later collections can reclaim what this test
    // built.
    del_env(Env1, LStr("unit-gc-env"));
    del_uenv_name(LStr("unit-gc-listed"));
    del_uenv_name(LStr("unit-gc-named"));
  }));
}

TEST(UnitGc, UnreachableEnvironmentsAreReclaimed) {
  ASSERT_TRUE(in_units_task([] {
    std::int64_t before = 0;
    {
      GcScope scope("unit gc garbage");
      // Clears earlier garbage first; otherwise its release would lower the later count and hide a
      // leak.
      collect();
      before = malloc_count;
      for (int i = 0; i < 50; ++i) {
        qnisp_env* env = new_env(nullptr);
        qn_sexp* form = L({Y("UnitSystem"), system_item("hand", 1, 10)});
        // Without a name or a binding, nothing holds the result after the scope.
        qn_UnitSystem(env, form, nullptr, nullptr, 0);
      }
    }
    collect();
    // The allowance covers the whole loop, about 81 for each of the fifty.
    EXPECT_LT(malloc_count, before + 4096) << "fifty unit environments do not stay";
  }));
}

}  // namespace
