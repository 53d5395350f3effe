// Environments: binding and look-up through parents, pair environments,
// defaults, unit environments, work pointers and the top environments.
#include "lang/values/env.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using lang_test::in_task;
using lang_test::LStr;
using lang_test::text_of;

qn_sexp* num(int n) { return get_integer(n, nullptr); }
std::int64_t value_of(qn_sexp* v) { return as_integer(v)->value; }

int bindings_in(qnisp_env* table) { return table_binding_count(table); }

TEST(Environments, TopEnvironments) {
  ASSERT_TRUE(in_task([] {
    ASSERT_NE(Env0, nullptr);
    ASSERT_NE(Env1, nullptr);
    EXPECT_EQ(Env0->kind, ENV_TABLE);
    EXPECT_EQ(as_table(Env0)->parent, nullptr);
    EXPECT_EQ(as_table(Env1)->parent, Env0);
    GcScope scope("top");
    set_env(Env0, LStr("env-test-core"), num(1));
    EXPECT_EQ(value_of(get_env_symbol(Env1, LStr("env-test-core"))), 1);  // through the parent
    set_env(Env1, LStr("env-test-system"), num(2));
    EXPECT_EQ(get_env_symbol(Env0, LStr("env-test-system")), nullptr);     // not upwards
    del_env(Env0, LStr("env-test-core"));
    del_env(Env1, LStr("env-test-system"));
  }));
}

TEST(Environments, HashIsTheUnsignedSumModulo103) {
  const l_char high[] = {static_cast<l_char>(0xC0010101), static_cast<l_char>(0xC0010102), 0};
  std::uint32_t sum = 0xC0010101u + 0xC0010102u;
  EXPECT_EQ(env_hash(high), static_cast<int>(sum % 103));
  EXPECT_EQ(env_hash(LStr("ab")), ('a' + 'b') % 103);
}

TEST(Environments, LookUpThroughParentsAndRebinding) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("env");
    qnisp_env* top = new_env(nullptr);
    qnisp_env* child = new_env(top);
    qnisp_env* grandchild = new_env(child);
    set_env(top, LStr("x"), num(1));
    set_env(child, LStr("y"), num(2));
    EXPECT_EQ(value_of(get_env_symbol(grandchild, LStr("x"))), 1);
    set_env(grandchild, LStr("x"), num(3));  // shadows
    EXPECT_EQ(value_of(get_env_symbol(grandchild, LStr("x"))), 3);
    EXPECT_EQ(value_of(get_env_symbol(child, LStr("x"))), 1);
    set_env(grandchild, LStr("x"), num(4));  // rebinding replaces
    EXPECT_EQ(bindings_in(grandchild), 1);
    EXPECT_EQ(value_of(get_env_symbol(grandchild, LStr("x"))), 4);
    EXPECT_EQ(search_env(child, LStr("x")), nullptr);  // one table only
    ASSERT_NE(search_env(top, LStr("x")), nullptr);
    // Names differing only in one code, in one bucket or another.
    const l_char ba[] = {'b', 'a', 0};
    set_env(top, LStr("ab"), num(5));
    set_env(top, ba, num(6));
    EXPECT_EQ(value_of(get_env_symbol(top, LStr("ab"))), 5);
    EXPECT_EQ(value_of(get_env_symbol(top, ba)), 6);
  }));
}

TEST(Environments, BoundToNullIsFoundButLooksUnboundToGetEnvSymbol) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("env");
    qnisp_env* e = new_env(nullptr);
    set_env(e, LStr("nothing"), nullptr);
    qn_sexp* result = num(9);
    EXPECT_EQ(_eval_symbol(&result, e, LStr("nothing")), 0);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(_eval_symbol(&result, e, LStr("absent")), -1);
    EXPECT_EQ(get_env_symbol(e, LStr("nothing")), nullptr);
    EXPECT_EQ(get_env_symbol(e, LStr("absent")), nullptr);
  }));
}

TEST(Environments, SetOpAssignsTheNearestBindingOrNothing) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("env");
    qnisp_env* top = new_env(nullptr);
    qnisp_env* child = new_env(top);
    set_env(top, LStr("v"), num(1));
    EXPECT_EQ(set_op(child, n_get_symbol("v"), num(2)), 0);
    EXPECT_EQ(value_of(get_env_symbol(top, LStr("v"))), 2);
    EXPECT_EQ(search_env(child, LStr("v")), nullptr);
    EXPECT_EQ(set_op(child, n_get_symbol("unbound"), num(3)), -1);
    EXPECT_EQ(bindings_in(child) + bindings_in(top), 1);
    EXPECT_EQ(set_op(child, num(1), num(3)), -1);  // not a symbol
  }));
}

TEST(Environments, PairLooksLeftFirstAndDefinesRight) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("pair");
    qnisp_env* left = new_env(nullptr);
    qnisp_env* right_parent = new_env(nullptr);
    qnisp_env* right = new_env(right_parent);
    qnisp_env* pair = new_env_pair(left, right);
    set_env(left, LStr("k"), num(1));
    set_env(pair, LStr("k"), num(2));  // lands in the right half
    EXPECT_EQ(value_of(get_env_symbol(right, LStr("k"))), 2);
    EXPECT_EQ(value_of(get_env_symbol(pair, LStr("k"))), 1);  // left first
    set_env(right_parent, LStr("deep"), num(3));
    EXPECT_EQ(value_of(get_env_symbol(pair, LStr("deep"))), 3);  // right half's chain
    // Pairs nest: definitions follow right halves to the first table.
    qnisp_env* outer = new_env_pair(new_env(nullptr), pair);
    set_env(outer, LStr("nested"), num(4));
    EXPECT_NE(search_env(right, LStr("nested")), nullptr);
    EXPECT_EQ(first_table(outer), as_table(right));
    // set_op: the left half's chain first.
    EXPECT_EQ(set_op(pair, n_get_symbol("k"), num(5)), 0);
    EXPECT_EQ(value_of(get_env_symbol(left, LStr("k"))), 5);
    EXPECT_EQ(value_of(get_env_symbol(right, LStr("k"))), 2);
    // del_env on a pair removes the nearest binding of each half.
    del_env(pair, LStr("k"));
    EXPECT_EQ(get_env_symbol(left, LStr("k")), nullptr);
    EXPECT_EQ(get_env_symbol(right, LStr("k")), nullptr);
  }));
}

TEST(Environments, DefaultFunctions) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("default");
    qnisp_env* top = new_env(nullptr);
    qnisp_env* child = new_env(top);
    qn_sexp* result = nullptr;
    EXPECT_EQ(_eval_default_symbol(&result, child), -1);
    qn_sexp* f = n_get_symbol("default-f");
    set_default_env(top, f);
    EXPECT_EQ(_eval_default_symbol(&result, child), 0);
    EXPECT_EQ(result, f);
    EXPECT_EQ(as_table(top)->default_entry->name, nullptr);
    qnisp_env* left = new_env(nullptr);
    qn_sexp* g = n_get_symbol("left-f");
    set_default_env(left, g);
    qnisp_env* pair = new_env_pair(left, child);
    EXPECT_EQ(_eval_default_symbol(&result, pair), 0);
    EXPECT_EQ(result, g);
    del_default_env(pair);  // the first table of each half
    EXPECT_EQ(as_table(left)->default_entry, nullptr);
    EXPECT_NE(as_table(top)->default_entry, nullptr);  // child's chain, not child itself
    del_default_env(top);
    EXPECT_EQ(_eval_default_symbol(&result, pair), -1);
  }));
}

TEST(Environments, UnitEnvironmentsAndWorkPointers) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("uenv");
    auto* units_a = reinterpret_cast<uenv*>(0x10);
    auto* units_b = reinterpret_cast<uenv*>(0x20);
    qnisp_env* top = new_env(nullptr);
    qnisp_env* child = new_env(top);
    EXPECT_EQ(get_uenv(child), nullptr);
    set_uenv(top, units_a);
    EXPECT_EQ(get_uenv(child), units_a);
    qnisp_env* left = new_env(nullptr);
    qnisp_env* pair = new_env_pair(left, child);
    EXPECT_EQ(get_uenv(pair), units_a);  // left has none: the right half's
    set_uenv(left, units_b);
    EXPECT_EQ(get_uenv(pair), units_b);
    set_uenv(pair, nullptr);  // the first table of the right side: child
    EXPECT_EQ(as_table(child)->unit_env, nullptr);
    // Unit environments are owned by the units module; these are not real.
    as_table(top)->unit_env = nullptr;
    as_table(left)->unit_env = nullptr;

    int work = 0;
    EXPECT_EQ(get_env_work(child), nullptr);
    EXPECT_EQ(get_root_env(child), top);  // the top table when none has work
    as_table(top)->work = &work;
    qnisp_env* grandchild = new_env(child);
    EXPECT_EQ(get_env_work(grandchild), &work);
    EXPECT_EQ(get_root_env(new_env_pair(left, grandchild)), top);
  }));
}

TEST(Environments, CorruptKindStopsTheProgram) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("corrupt");
    qnisp_env* e = new_env(nullptr);
    e->kind = 7;
    EXPECT_DEATH(get_env_symbol(e, LStr("x")), "eval_symbol\\(1\\)");
    EXPECT_DEATH(search_env(e, LStr("x")), "search_env\\(1\\)");
    EXPECT_DEATH(get_uenv(e), "get_uenv");
    EXPECT_DEATH(get_root_env(e), "get_root_env\\(1\\)");
    e->kind = ENV_TABLE;
  }));
}

// ---- Passing over call frames ----

// The nearest binding by walking every environment, as the lookup did
// before call frames were passed over by their filters.
env_element* reference_find(qnisp_env* env, const l_char* name) {
  while (env != nullptr) {
    if (env->kind == ENV_PAIR) {
      if (env_element* e = reference_find(as_env_pair(env)->left, name)) return e;
      env = as_env_pair(env)->right;
      continue;
    }
    qnisp_env_table* table = as_table(env);
    if (table->buckets == nullptr) {
      for (env_element* e = table->few; e != nullptr; e = e->next)
        if (l_strcmp(e->name, name) == 0) return e;
    } else {
      for (env_element* e = table->buckets[env_hash(name)]; e != nullptr; e = e->next)
        if (l_strcmp(e->name, name) == 0) return e;
    }
    env = table->parent;
  }
  return nullptr;
}

TEST(Environments, AFrameThatGainsANameAfterItsChildrenIsStillSeenFromThem) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("env");
    qnisp_env* top = new_env(Env1);
    qnisp_env* outer = new_frame_env(top, 1);
    set_env(outer, LStr("a"), num(1));
    qnisp_env* inner = new_frame_env(outer, 0);
    qnisp_env* innermost = new_frame_env(inner, 2);
    EXPECT_EQ(get_env_symbol(innermost, LStr("late")), nullptr);
    set_env(outer, LStr("late"), num(2));  // outer has children already
    ASSERT_NE(get_env_symbol(innermost, LStr("late")), nullptr);
    EXPECT_EQ(value_of(get_env_symbol(innermost, LStr("late"))), 2);
    // A frame made afterwards sees it too.
    qnisp_env* newer = new_frame_env(innermost, 1);
    ASSERT_NE(get_env_symbol(newer, LStr("late")), nullptr);
    EXPECT_EQ(value_of(get_env_symbol(newer, LStr("a"))), 1);
  }));
}

// Chains of frames, plain tables and pairs, with bindings made and removed
// before and after children, and collections: every lookup (remembered
// ones and the evaluator's included) finds what a full walk finds.
TEST(Environments, LookupsAgreeWithAFullWalkOverRandomChains) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("env");
    const char* const names[] = {"n", "x", "y", "fib", "acc", "i", "__args_env", "z", "long_name", "q"};
    std::vector<qnisp_env*> made{new_env(Env1)};
    l_char* collected[10];
    qn_sexp* symbols[10];
    for (int i = 0; i < 10; ++i) {
      collected[i] = permanent_env_name(LStr(names[i]));
      symbols[i] = get_symbol(LStr(names[i]));
    }
    std::uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) & 0x7FFF;
    };
    for (int step = 0; step < 3000; ++step) {
      qnisp_env* at = made[next() % made.size()];
      switch (next() % 6) {
        case 0:
          made.push_back(new_frame_env(at, static_cast<int>(next() % 4)));
          break;
        case 1: {
          // A frame made with its bindings: distinct names, from a random
          // start in the list.
          frame_binding bindings[4];
          int count = static_cast<int>(next() % 5);
          int first = static_cast<int>(next() % 10);
          for (int i = 0; i < count; ++i) {
            l_char* name = collected[(first + i) % 10];
            bindings[i] = frame_binding{name, env_hash(name), num(step)};
          }
          made.push_back(new_bound_frame(at, bindings, count));
          break;
        }
        case 2:
          made.push_back(next() % 4 == 0 ? new_env_pair(made[next() % made.size()], at) : new_env(at));
          break;
        case 3:
          if (next() % 3 == 0) del_env(at, LStr(names[next() % 10]));
          break;
        default:
          set_env(at, LStr(names[next() % 10]), num(step));
      }
      if (step % 1000 == 999) gc_tick_notin_tick(nullptr, 0);
      qnisp_env* from = made[next() % made.size()];
      for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(names[k]);
        env_element* expected = reference_find(from, LStr(names[k]));
        ASSERT_EQ(find_nearest_binding(from, LStr(names[k])), expected) << "step " << step;
        // As set finds a symbol's binding, and the evaluator its value,
        // with what earlier lookups remembered.
        ASSERT_EQ(binding_of_symbol(from, as_symbol(symbols[k])), expected) << "step " << step;
        qn_sexp* value = eval_symbol(from, symbols[k]);
        if (expected == nullptr)
          ASSERT_EQ(raw_type(value), SEXP_ERROR) << "step " << step;
        else
          ASSERT_EQ(value, expected->value) << "step " << step;
      }
    }
  }));
}

// A table's first bindings live in its own block; after a collection they
// and the ones beyond them still hold their values, also once the table
// has moved its bindings into buckets.
TEST(Environments, BindingsInsideTheTableSurviveACollection) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("env");
    qnisp_env* small = new_frame_env(Env1, 4);
    qnisp_env* grown = new_frame_env(Env1, 4);
    char name[8];
    for (int i = 0; i < 12; ++i) {
      std::snprintf(name, sizeof name, "v%d", i);
      if (i < 6) set_env(small, LStr(name), get_integer(100 + i, nullptr));
      set_env(grown, LStr(name), get_integer(200 + i, nullptr));
    }
    ASSERT_NE(as_table(grown)->buckets, nullptr);
    gc_tick_notin_tick(nullptr, 0);
    // What the collection freed is handed out again; live bindings keep theirs.
    for (int i = 0; i < 2000; ++i) get_integer(-1, nullptr);
    for (int i = 0; i < 12; ++i) {
      std::snprintf(name, sizeof name, "v%d", i);
      SCOPED_TRACE(name);
      if (i < 6) {
        ASSERT_NE(get_env_symbol(small, LStr(name)), nullptr);
        EXPECT_EQ(value_of(get_env_symbol(small, LStr(name))), 100 + i);
      }
      ASSERT_NE(get_env_symbol(grown, LStr(name)), nullptr);
      EXPECT_EQ(value_of(get_env_symbol(grown, LStr(name))), 200 + i);
    }
  }));
}

}  // namespace

// A table far beyond its 103 buckets, with names whose codes add up to a
// few sums alone (the chains' hash puts them in few buckets): bindings,
// rebindings, removals and collections, and every lookup by text, by
// symbol, through a child frame and through a loop's pair finds what a
// walk of the chains finds.
TEST(Environments, ALargeTableFindsWhatItsChainsHoldThroughChangesAndCollections) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("env");
    qnisp_env* big = new_env(Env1);
    constexpr int kNames = 3000;
    auto name_of = [](int k) {
      char name[16];
      std::snprintf(name, sizeof name, "n%d", k);
      return LStr(name);
    };
    for (int k = 0; k < kNames; ++k) set_env(big, name_of(k), num(k));
    EXPECT_EQ(bindings_in(big), kNames);
    for (int k = 0; k < kNames; k += 5) set_env(big, name_of(k), num(-k));  // rebinding adds nothing
    EXPECT_EQ(bindings_in(big), kNames);
    int removed = 0;
    for (int k = 1; k < kNames; k += 3, ++removed) del_env(big, name_of(k));
    EXPECT_EQ(bindings_in(big), kNames - removed);
    gc_tick_notin_tick(nullptr, 0);
    for (int i = 0; i < 2000; ++i) get_integer(-1, nullptr);  // what was freed is handed out again
    // Names bound again after their removal go in anew.
    for (int k = 1; k < kNames; k += 9) set_env(big, name_of(k), num(k + 1));
    qnisp_env* frame = new_frame_env(big, 1);
    qnisp_env* loop_pair = new_env_pair(new_env(nullptr), frame);
    for (int k = 0; k < kNames + 10; ++k) {
      SCOPED_TRACE(k);
      LStr text = name_of(k);
      env_element* expected = reference_find(big, text);
      bool gone = k < kNames && k % 3 == 1 && k % 9 != 1;
      ASSERT_EQ(expected == nullptr, gone || k >= kNames);
      ASSERT_EQ(find_nearest_binding(big, text), expected);
      ASSERT_EQ(search_env(big, text), expected);
      qn_sexp* symbol = get_symbol(text);
      ASSERT_EQ(binding_of_symbol(loop_pair, as_symbol(symbol)), expected);
      ASSERT_EQ(binding_of_symbol(frame, as_symbol(symbol)), expected);
      if (expected == nullptr) continue;
      int want = k % 3 == 1 ? k + 1 : (k % 5 == 0 ? -k : k);
      EXPECT_EQ(value_of(eval_symbol(loop_pair, symbol)), want);
    }
  }));
}

// A loop's pair: a name the left half binds is found there first, one it
// does not bind in the right half's chain, also once the lookup has been
// made before (the quick path of the evaluator takes both halves).
TEST(Environments, APairFindsItsLeftHalfFirstOnEveryLookup) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("env");
    qnisp_env* left = new_env(nullptr);
    qnisp_env* right = new_frame_env(new_env(Env1), 2);
    set_env(left, LStr("Break"), num(1));
    set_env(right, LStr("Break"), num(2));
    set_env(right, LStr("i"), num(3));
    qnisp_env* pair = new_env_pair(left, right);
    qn_sexp* brk = get_symbol(LStr("Break"));
    qn_sexp* i = get_symbol(LStr("i"));
    qn_sexp* unbound = get_symbol(LStr("env-test-nowhere"));
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(value_of(eval_symbol(pair, brk)), 1);
      EXPECT_EQ(value_of(eval_symbol(pair, i)), 3);
      EXPECT_EQ(raw_type(eval_symbol(pair, unbound)), SEXP_ERROR);
    }
    set_env(left, LStr("i"), num(4));  // the left half gains the name: found there from now on
    EXPECT_EQ(value_of(eval_symbol(pair, i)), 4);
    del_env(left, LStr("Break"));
    EXPECT_EQ(value_of(eval_symbol(pair, brk)), 2);
  }));
}
