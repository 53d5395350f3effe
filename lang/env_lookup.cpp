// Looking names, default functions, unit environments and work pointers up
// along an environment's chain: a pair searches its left half's whole
// chain first, then its right half's; a table its own bucket, then its
// parent.
//
// Readers take no environment lock. All tasks run on one OS thread, and
// nothing in these walks is a switch point, so no other task runs while a
// walk is under way; and every writer (lang/env.cpp) leaves a table
// consistent at each of its own switch points (it allocates a binding
// before it links it in, and links or unlinks with one store). A reader can
// therefore never see a table half changed. Writers still take the lock
// among themselves. A lookup is thus not a place where a long evaluation
// gives up the processor; binding (every call binds its parameters) is.
#include "lang/env.h"

#include "runtime/panic.h"

namespace {

env_element* bucket_search(qnisp_env_table* table, int bucket, const l_char* name) {
  for (env_element* e = *table_chain(table, bucket); e != nullptr; e = e->next)
    if (e->name != nullptr && l_strcmp(e->name, name) == 0) return e;
  return nullptr;
}

// The name's bucket is the same in every table: computed once per lookup.
// Runs of call frames whose path filter lacks the name are passed over.
env_element* find(qnisp_env* env, int bucket, const l_char* name) {
  const std::uint64_t bit = env_filter_bit(bucket);
  const std::uint32_t generation = env_generation;
  while (env != nullptr) {
    if (env->kind == ENV_PAIR) {
      if (env_element* e = find(as_env_pair(env)->left, bucket, name)) return e;
      env = as_env_pair(env)->right;
      continue;
    }
    if (env->kind != ENV_TABLE) er_panic("eval_symbol(1)");
    qnisp_env_table* table = as_table(env);
    if (table->path_generation == generation && (table->path_filter & bit) == 0) {
      env = table->barrier;
      continue;
    }
    if ((table->own_filter & bit) != 0) {
      if (env_element* e = bucket_search(table, bucket, name)) return e;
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
  if (name == nullptr) return -1;
  env_element* e = find(env, env_hash(name), name);
  if (e == nullptr) return -1;
  *result = e->value;
  return 0;
}

env_element* find_nearest_binding(qnisp_env* env, const l_char* name) {
  return name != nullptr ? find(env, env_hash(name), name) : nullptr;
}

env_element* find_binding_in_bucket(qnisp_env* env, const l_char* name, int bucket) {
  return find(env, bucket, name);
}

qn_sexp* get_env_symbol(qnisp_env* env, const l_char* name) {
  qn_sexp* value = nullptr;
  return _eval_symbol(&value, env, name) == 0 ? value : nullptr;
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

void set_uenv(qnisp_env* env, uenv* unit_env) {
  qnisp_env_table* table = first_table(env);
  if (table == nullptr) return;
  _i_lock_task(qz_env_lock, __FILE__, __LINE__);
  table->unit_env = unit_env;
  _i_unlock_task(qz_env_lock, "env", __FILE__, __LINE__);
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
