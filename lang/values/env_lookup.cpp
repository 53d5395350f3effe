// Looking names, default functions, unit environments and work pointers up
// along an environment's chain: a pair searches its left half's whole
// chain first, then its right half's; a table its own bucket, then its
// parent.
//
// Readers take no environment lock. All tasks run on one OS thread, and
// nothing in these walks is a switch point, so no other task runs while a
// walk is under way; and every writer (lang/values/env.cpp) leaves a table
// consistent at each of its own switch points (it allocates a binding
// before it links it in, and links or unlinks with one store). A reader can
// therefore never see a table half changed. Writers of new bindings still
// take the lock among themselves. A lookup is thus not a place where a
// long evaluation gives up the processor; the evaluator's switch points
// (each call, each loop round, eval_switch_point) and assignments are.
#include "lang/values/env.h"
#include "lang/eval/eval.h"
#include "lang/eval/eval_text.h"

#include "runtime/system/panic.h"

std::uint32_t env_lookup_epoch = 1;

void env_forget_lookups() { ++env_lookup_epoch; }

namespace {

[[gnu::noinline]] env_element* chain_search_by_text(env_element* chain, const l_char* name) {
  for (env_element* e = chain; e != nullptr; e = e->next)
    if (e->name != nullptr && l_strcmp(e->name, name) == 0) return e;
  return nullptr;
}

// A table binds a text once, so the element whose name is the very text
// looked up is the one; names are mostly matched that way (symbols take
// their binding's text), and the texts are compared only when none is.
// A large table's index finds the name at once (its chains may be long).
[[gnu::always_inline]] inline env_element* bucket_search(qnisp_env_table* table, int bucket, const l_char* name) {
  if (table->indexed != 0) [[unlikely]]
    return env_index_find(table, name);
  env_element* chain = *table_chain(table, bucket);
  for (env_element* e = chain; e != nullptr; e = e->next)
    if (e->name == name) return e;
  return chain_search_by_text(chain, name);
}

env_element* walk_left_half(qnisp_env_pair* pair, int bucket, const l_char* name);
[[noreturn, gnu::noinline, gnu::cold]] void not_an_environment() { er_panic("eval_symbol(1)"); }

// The name's bucket is the same in every table: computed once per lookup.
// Runs of call frames whose path filter lacks the name are passed over;
// `barrier` receives the first environment the walk jumped to, if any.
// Inlined into its callers: it runs for every symbol the evaluator meets,
// and a pair's left half (the rare case) is walked out of line.
[[gnu::always_inline]] inline env_element* walk(qnisp_env* env, int bucket, const l_char* name,
                                                qnisp_env** barrier) {
  const std::uint64_t bit = env_filter_bit(bucket);
  const std::uint32_t generation = env_generation;
  while (env != nullptr) {
    if (env->kind != ENV_TABLE) [[unlikely]] {
      if (env->kind != ENV_PAIR) not_an_environment();
      if (env_element* e = walk_left_half(as_env_pair(env), bucket, name)) return e;
      env = as_env_pair(env)->right;
      continue;
    }
    qnisp_env_table* table = as_table(env);
    if (table->path_generation == generation && (table->path_filter & bit) == 0) {
      env = table->barrier;
      if (barrier != nullptr && env != nullptr) {
        *barrier = env;
        return nullptr;
      }
      continue;
    }
    if ((table->own_filter & bit) != 0) {
      if (env_element* e = bucket_search(table, bucket, name)) return e;
    }
    env = table->parent;
  }
  return nullptr;
}

[[gnu::noinline]] env_element* walk_left_half(qnisp_env_pair* pair, int bucket, const l_char* name) {
  return walk(pair->left, bucket, name, nullptr);
}

env_element* find(qnisp_env* env, int bucket, const l_char* name) {
  qnisp_env* barrier = nullptr;
  if (env_element* e = walk(env, bucket, name, &barrier)) return e;
  return barrier != nullptr ? walk(barrier, bucket, name, nullptr) : nullptr;
}

// Names of symbols found above a barrier (mostly those of the builtins and
// of the program's definitions, looked up from every call) are remembered
// by the name's text pointer and the barrier. A symbol's name is a
// collected text that stays as it is until it is freed, which only a
// collection or mfree does. What is remembered holds while nothing is
// bound into or removed from an environment that has children, and until
// the next collection or mfree (env_lookup_epoch).
struct remembered {
  const l_char* name;
  qnisp_env* from;
  std::uint32_t epoch;
  env_element* found;
};
constexpr int kRememberedBits = 10;  // 1024 slots
constexpr int kRememberedSlots = 1 << kRememberedBits;
remembered g_remembered[kRememberedSlots];

remembered& slot_of(const l_char* name, const qnisp_env* from) {
  // Names and environments are aligned blocks: their low bits say nothing,
  // so the product's high bits choose the slot.
  std::uint64_t key = reinterpret_cast<std::uintptr_t>(name) ^ (reinterpret_cast<std::uintptr_t>(from) << 1);
  return g_remembered[(key * 0x9E3779B97F4A7C15u) >> (64 - kRememberedBits)];
}

[[gnu::always_inline]] inline env_element* find_remembered(qnisp_env* env, int bucket,
                                                           const l_char* collected_name) {
  qnisp_env* barrier = nullptr;
  if (env_element* e = walk(env, bucket, collected_name, &barrier)) return e;
  if (barrier == nullptr) return nullptr;
  remembered& r = slot_of(collected_name, barrier);
  if (r.name == collected_name && r.from == barrier && r.epoch == env_lookup_epoch) return r.found;
  env_element* e = walk(barrier, bucket, collected_name, nullptr);
  if (e != nullptr) {
    r = remembered{collected_name, barrier, env_lookup_epoch, e};
    if (barrier->kind == ENV_TABLE) as_table(barrier)->remembered_from = 1;
  }
  return e;
}

// The left half of a pair as find_quickly walks it: its tables one after
// the other by their own filters. `*found` the binding; false when it
// cannot tell (a pair or an indexed table on the way, a name whose bit a
// table has but binds by another text), true with null when the half
// binds no such name.
[[gnu::always_inline]] inline bool left_half_quickly(qnisp_env* env, int bucket, const l_char* name,
                                                    env_element** found) {
  const std::uint64_t bit = env_filter_bit(bucket);
  for (; env != nullptr; env = as_table(env)->parent) {
    if (env->kind != ENV_TABLE) return false;
    qnisp_env_table* table = as_table(env);
    if ((table->own_filter & bit) == 0) continue;
    if (table->indexed != 0) return false;
    for (env_element* e = *table_chain(table, bucket); e != nullptr; e = e->next)
      if (e->name == name) {
        *found = e;
        return true;
      }
    return false;
  }
  *found = nullptr;
  return true;
}

// The lookup as it goes for nearly every symbol, with no call in it (so
// that it saves no registers): tables, the left halves of pairs when they
// are short runs of small tables (a loop's own environment), and past the
// barrier only what is remembered. Null when it cannot tell (another pair,
// a name whose bit a table has but binds by another text, a lookup not
// remembered, no binding at all); the full walk then decides.
[[gnu::always_inline]] inline env_element* find_quickly(qnisp_env* env, int bucket, const l_char* name) {
  const std::uint64_t bit = env_filter_bit(bucket);
  const std::uint32_t generation = env_generation;
  while (env != nullptr) {
    if (env->kind != ENV_TABLE) {
      if (env->kind != ENV_PAIR) return nullptr;
      env_element* e = nullptr;
      if (!left_half_quickly(as_env_pair(env)->left, bucket, name, &e)) return nullptr;
      if (e != nullptr) return e;
      env = as_env_pair(env)->right;
      continue;
    }
    qnisp_env_table* table = as_table(env);
    if (table->path_generation == generation && (table->path_filter & bit) == 0) {
      qnisp_env* barrier = table->barrier;
      if (barrier == nullptr) return nullptr;
      const remembered& r = slot_of(name, barrier);
      return r.name == name && r.from == barrier && r.epoch == env_lookup_epoch ? r.found : nullptr;
    }
    if ((table->own_filter & bit) != 0) {
      if (table->indexed != 0) return nullptr;
      for (env_element* e = *table_chain(table, bucket); e != nullptr; e = e->next)
        if (e->name == name) return e;
      return nullptr;
    }
    env = table->parent;
  }
  return nullptr;
}

bool lookup_default(qnisp_env* env, qn_sexp** result) {
  while (env != nullptr) {
    if (env->kind == ENV_PAIR) {
      if (lookup_default(as_env_pair(env)->left, result)) return true;
      env = as_env_pair(env)->right;
      continue;
    }
    if (env->kind != ENV_TABLE) er_panic("eval_default_symbol(1)");
    qnisp_env_table* table = as_table(env);
    // Read without the lock: the entry is replaced whole, never changed.
    env_element* entry = table->default_entry;
    if (entry != nullptr) {
      *result = entry->value;
      return true;
    }
    env = table->parent;
  }
  return false;
}

}  // namespace

int _eval_symbol(qn_sexp** result, qnisp_env* env, const l_char* name) {
  env_element* e = find_nearest_binding(env, name);
  if (e == nullptr) return -1;
  *result = e->value;
  return 0;
}

env_element* find_nearest_binding(qnisp_env* env, const l_char* name) {
  return name != nullptr ? find(env, env_hash(name), name) : nullptr;
}

// The symbol lookups live here rather than with the rest of the evaluator:
// they run for every symbol evaluated, and the walk is inlined into them
// only within this file.
namespace {

// find_quickly for a symbol whose bucket is known already; null when it
// cannot tell.
//
// A lookup that starts at a pair (a loop's body: the loop's own table
// beside the caller's environment) is remembered by the pair itself: both
// halves of a pair, and every table above them, have children, so any
// binding made in or taken from one of them forgets it, as it forgets
// those remembered at barriers. Without that, a builtin's name used in a
// loop body walked both halves up to the indexed top tables every round.
[[gnu::always_inline]] inline env_element* symbol_binding_quickly(qnisp_env* env, const qn_symbol* symbol) {
  int cached_bucket = symbol->flags >> 8;  // symbol_bucket's cache
  if (cached_bucket == 0 || symbol->name == nullptr) return nullptr;
  if (env != nullptr && env->kind == ENV_PAIR) {
    const remembered& r = slot_of(symbol->name, env);
    if (r.name == symbol->name && r.from == env && r.epoch == env_lookup_epoch) return r.found;
  }
  return find_quickly(env, cached_bucket - 1, symbol->name);
}

// The full walk. The texts are equal: the symbol takes the binding's, so
// that its next lookups (in every call's frame, which binds the parameter
// symbol's own text) match by pointer.
[[gnu::noinline]] env_element* symbol_binding_fully(qnisp_env* env, qn_symbol* symbol) {
  if (symbol->name == nullptr) return nullptr;
  env_element* binding = find_remembered(env, symbol_bucket(symbol), symbol->name);
  if (binding != nullptr && symbol->name != binding->name) symbol->name = binding->name;
  if (binding != nullptr && env != nullptr && env->kind == ENV_PAIR)
    slot_of(binding->name, env) = remembered{binding->name, env, env_lookup_epoch, binding};
  return binding;
}

[[gnu::noinline]] qn_sexp* eval_symbol_fully(qnisp_env* env, qn_sexp* symbol) {
  if (env_element* binding = symbol_binding_fully(env, as_symbol(symbol))) return binding->value;
  return error_at(symbol, kErrUndefinedSymbol, "eval(symbol)",
                  List(str_value("eval:undefined symbol"), n_get_integer(SEXP_SYMBOL, nullptr), symbol, kListEnd));
}

}  // namespace

env_element* binding_of_symbol(qnisp_env* env, qn_symbol* symbol) {
  if (env_element* binding = symbol_binding_quickly(env, symbol)) return binding;
  return symbol_binding_fully(env, symbol);
}

qn_sexp* eval_symbol(qnisp_env* env, qn_sexp* symbol) {
  if (env_element* binding = symbol_binding_quickly(env, as_symbol(symbol))) return binding->value;
  return eval_symbol_fully(env, symbol);
}

qn_sexp* get_env_symbol(qnisp_env* env, const l_char* name) {
  qn_sexp* value = nullptr;
  return _eval_symbol(&value, env, name) == 0 ? value : nullptr;
}

env_element* table_search(qnisp_env_table* table, int bucket, const l_char* name) {
  return bucket_search(table, bucket, name);
}

env_element* search_env(qnisp_env* table, const l_char* name) {
  if (table == nullptr || table->kind != ENV_TABLE) er_panic("search_env(1)");
  return bucket_search(as_table(table), env_hash(name), name);
}

int _eval_default_symbol(qn_sexp** result, qnisp_env* env) { return lookup_default(env, result) ? 0 : -1; }

uenv* get_uenv(qnisp_env* env) {
  while (env != nullptr) {
    if (env->kind == ENV_PAIR) {
      uenv* left = get_uenv(as_env_pair(env)->left);
      if (left != nullptr) return left;
      env = as_env_pair(env)->right;
      continue;
    }
    if (env->kind != ENV_TABLE) er_panic("get_uenv");
    qnisp_env_table* table = as_table(env);
    uenv* own = table->unit_env;  // one word, stored whole by set_uenv
    if (own != nullptr) return own;
    env = table->parent;
  }
  return nullptr;
}

bool set_uenv(qnisp_env* env, uenv* unit_env) {
  qnisp_env_table* table = first_table(env);
  if (table == nullptr) return true;
  if (!env_writable(table)) return false;
  _i_lock_task(qz_env_lock, __FILE__, __LINE__);
  table->unit_env = unit_env;
  _i_unlock_task(qz_env_lock, "env", __FILE__, __LINE__);
  return true;
}

qnisp_env* get_root_env(qnisp_env* env) {
  while (env != nullptr) {
    if (env->kind == ENV_PAIR) {
      env = as_env_pair(env)->right;
      continue;
    }
    if (env->kind != ENV_TABLE) er_panic("get_root_env(1)");
    qnisp_env_table* table = as_table(env);
    if (table->work != nullptr || table->parent == nullptr) return table;
    env = table->parent;
  }
  return nullptr;
}

void* get_env_work(qnisp_env* env) {
  qnisp_env* root = get_root_env(env);
  return root != nullptr ? as_table(root)->work : nullptr;
}
