// Making environments and changing their bindings.
#include "lang/values/env.h"

#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/system/panic.h"

#include <new>

namespace {

void lock_env() { _i_lock_task(qz_env_lock, __FILE__, __LINE__); }
void unlock_env() { _i_unlock_task(qz_env_lock, "env", __FILE__, __LINE__); }

// `shared` names are collected texts kept by pointer; others are copied.
// A table's first elements are its inline ones.
env_element* new_element(qnisp_env_table* table, const l_char* name, qn_sexp* value, env_element* next,
                         bool shared = false) {
  env_element* e;
  if (table != nullptr && table->inline_used < table->inline_capacity)
    e = &inline_elements(table)[table->inline_used++];
  else
    e = static_cast<env_element*>(mmalloc(sizeof(env_element), &gc_element));
  if (shared)
    e->name = const_cast<l_char*>(name);
  else
    e->name = name != nullptr ? heap_copy_lstr(name) : nullptr;
  e->next = next;
  e->value = value;
  return e;
}

bool same_name(const l_char* a, const l_char* b) {
  if (a == b) return a != nullptr;
  return a != nullptr && b != nullptr && l_strcmp(a, b) == 0;
}

// Moves a small table's bindings into 103 new buckets. Runs under the heap
// lock the binding holds, so the allocation is no switch point and no
// reader sees the chains half moved; the table takes the buckets with one
// store at the end.
void grow_to_buckets(qnisp_env_table* table) {
  auto* block = static_cast<env_buckets*>(mmalloc(sizeof(env_buckets), &gc_text));
  for (env_element* e = table->few; e != nullptr;) {
    env_element* next = e->next;
    int b = env_hash(e->name);
    e->next = block->chains[b];
    block->chains[b] = e;
    e = next;
  }
  block->count = table->few_count;
  table->buckets = block->chains;
  table->few = nullptr;
  table->few_count = 0;
}

}  // namespace

std::uint32_t current_env_owner() {
  LThread* task = LThread::GetCurrentThread();
  return task != nullptr ? task->mEnvOwner : 0;
}

bool env_writable(const qnisp_env* env) {
  std::uint32_t owner = current_env_owner();
  return owner == 0 || (env != nullptr && env_owner(env) == owner);
}

qn_sexp* env_write_refusal(const qn_sexp* where, const char* builtin) {
  return error_at(where, kErrNotAllowedForPeer, builtin, n_get_string("not allowed for a peer"));
}

int env_hash(const l_char* name) {
  std::uint32_t sum = 0;
  for (const l_char* p = name; *p != 0; ++p) sum += static_cast<std::uint32_t>(*p);
  return static_cast<int>(sum % kEnvBuckets);
}

qnisp_env_table* first_table(qnisp_env* env) {
  while (env != nullptr && env->kind == ENV_PAIR) env = as_env_pair(env)->right;
  if (env == nullptr) return nullptr;
  if (env->kind != ENV_TABLE) er_panic("qz_set(1)");
  return as_table(env);
}

int table_binding_count(qnisp_env* env) {
  qnisp_env_table* table = as_table(env);
  return table->buckets != nullptr ? buckets_of(table)->count : table->few_count;
}

std::uint32_t env_generation = 1;

namespace {

// Marks the environment (both halves of a pair) as one that others are
// below, so that later changes of its bindings forget remembered lookups.
void note_children(qnisp_env* env) {
  while (env != nullptr && env->kind == ENV_PAIR) {
    note_children(as_env_pair(env)->left);
    env = as_env_pair(env)->right;
  }
  if (env != nullptr && env->kind == ENV_TABLE) as_table(env)->has_children = 1;
}

// Frames given back, by inline capacity, linked through their parent
// field. A list holds at most kSpareFramesPerSize: as many as a recursion
// returns through before it calls again is plenty, and more would only
// keep garbage from the sweep.
constexpr int kSpareFramesPerSize = 256;
struct spare_frames {
  qnisp_env_table* first;
  int count;
};
spare_frames g_spare_frames[kEnvMaxInlineBindings + 1];
// Set for good when an escape could not be followed to its end (pairs
// nested deeper than the walk goes): no frame is given back from then on.
bool g_frame_reuse_off = false;
constexpr int kEscapePairNestingMax = 512;

void note_escape(qnisp_env* env, int nesting) {
  while (env != nullptr) {
    if (env->kind == ENV_PAIR) {
      if (nesting >= kEscapePairNestingMax) {
        g_frame_reuse_off = true;
        return;
      }
      note_escape(as_env_pair(env)->left, nesting + 1);
      env = as_env_pair(env)->right;
      continue;
    }
    if (env->kind != ENV_TABLE) return;
    qnisp_env_table* table = as_table(env);
    // Every table above an escaped one is escaped too, so the walk ends
    // at the first it finds (a parent ring ends there as well).
    if (table->escaped != 0) return;
    table->escaped = 1;
    env = table->parent;
  }
}

// A given-back frame's block of that capacity, registered in the check
// point as a new block would be, or null. Under the heap lock.
void* take_spare_frame(int inline_bindings) {
  spare_frames& list = g_spare_frames[inline_bindings];
  qnisp_env_table* table = list.first;
  if (table == nullptr) return nullptr;
  list.first = static_cast<qnisp_env_table*>(table->parent);
  --list.count;
  gc_set_nl_non_check(table, &gc_qzlisp_env);
  return table;
}

// Under the heap lock.
qnisp_env_table* new_table_locked(qnisp_env* parent, bool is_frame, int inline_bindings) {
  if (inline_bindings < 0) inline_bindings = 0;
  if (inline_bindings > kEnvMaxInlineBindings) inline_bindings = kEnvMaxInlineBindings;
  auto bytes = static_cast<std::int32_t>(sizeof(qnisp_env_table) + sizeof(env_element) * inline_bindings);
  void* block = is_frame ? take_spare_frame(inline_bindings) : nullptr;
  if (block == nullptr) block = mmalloc_uncleared(bytes, &gc_qzlisp_env);
  // The inline elements are written as they are taken, so only the fields
  // are set, each once: a call makes one of these, and clearing the whole
  // block first cost as much as the rest.
  auto* table = static_cast<qnisp_env_table*>(block);
  table->kind = ENV_TABLE;
  table->few_count = 0;
  table->parent = parent;
  table->work = nullptr;
  table->buckets = nullptr;
  table->few = nullptr;
  table->default_entry = nullptr;
  table->unit_env = nullptr;
  table->own_filter = 0;
  table->path_filter = 0;
  table->barrier = parent;
  table->path_generation = env_generation;
  table->is_frame = is_frame ? 1 : 0;
  table->filter_shared = 0;
  table->has_children = 0;
  table->inline_used = 0;
  table->inline_capacity = static_cast<std::uint8_t>(inline_bindings);
  table->indexed = 0;
  table->escaped = 0;
  table->remembered_from = 0;
  table->owner = current_env_owner();
  note_children(parent);
  if (parent != nullptr && parent->kind == ENV_TABLE) {
    qnisp_env_table* above = as_table(parent);
    if (above->is_frame != 0 && above->path_generation == env_generation) {
      table->path_filter = above->path_filter;
      table->barrier = above->barrier;
      above->filter_shared = 1;
    }
  }
  return table;
}

qnisp_env* new_table(qnisp_env* parent, bool is_frame, int inline_bindings) {
  lock_mem();
  qnisp_env_table* table = new_table_locked(parent, is_frame, inline_bindings);
  unlock_mem();
  return table;
}

}  // namespace

void env_note_escape(qnisp_env* env) { note_escape(env, 0); }

void env_frame_done(qnisp_env* frame) {
  if (frame == nullptr || frame->kind != ENV_TABLE || g_frame_reuse_off) return;
  qnisp_env_table* table = as_table(frame);
  if (table->is_frame == 0 || table->escaped != 0) return;
  spare_frames& list = g_spare_frames[table->inline_capacity];
  if (list.count >= kSpareFramesPerSize) return;
  // A remembered lookup that started at this frame must not be found by
  // the next frame in its block.
  if (table->remembered_from != 0) env_forget_lookups();
  // What the collector follows is cleared, so that a check point still
  // holding the block marks nothing through it (the next frame sets the
  // rest).
  table->few = nullptr;
  table->buckets = nullptr;
  table->default_entry = nullptr;
  table->unit_env = nullptr;
  table->parent = list.first;
  list.first = table;
  ++list.count;
}

int env_spare_frame_count() {
  int count = 0;
  for (const spare_frames& list : g_spare_frames) count += list.count;
  return count;
}

void env_drop_spare_frames() {
  for (spare_frames& list : g_spare_frames) list = spare_frames{nullptr, 0};
}

qnisp_env* new_env(qnisp_env* parent) { return new_table(parent, false, kEnvInlineBindings); }

qnisp_env* new_frame_env(qnisp_env* parent, int expected_bindings) {
  return new_table(parent, true, expected_bindings);
}

qnisp_env* new_bound_frame(qnisp_env* parent, const frame_binding* bindings, int count) {
  if (count > kEnvMaxInlineBindings || count > kEnvFewBindings) {
    qnisp_env* frame = new_frame_env(parent, count);
    for (int i = 0; i < count; ++i) set_env_fresh_new(frame, bindings[i].name, bindings[i].bucket, bindings[i].value);
    return frame;
  }
  lock_mem();
  qnisp_env_table* table = new_table_locked(parent, true, count);
  // Linked as one binding after the other would be: the latest first. A
  // new table has no children and shares its filter with none, so the
  // names change no generation and forget no lookup.
  env_element* chain = nullptr;
  std::uint64_t filter = 0;
  env_element* elements = inline_elements(table);
  for (int i = 0; i < count; ++i) {
    elements[i] = env_element{bindings[i].name, chain, bindings[i].value};
    chain = &elements[i];
    filter |= env_filter_bit(bindings[i].bucket);
  }
  table->few = chain;
  table->few_count = count;
  table->inline_used = static_cast<std::uint8_t>(count);
  table->own_filter = filter;
  table->path_filter |= filter;
  unlock_mem();
  return table;
}

qnisp_env* new_env_pair(qnisp_env* left, qnisp_env* right) {
  auto* pair = static_cast<qnisp_env_pair*>(mmalloc(sizeof(qnisp_env_pair), &gc_qzlisp_env));
  pair->kind = ENV_PAIR;
  pair->owner = current_env_owner();
  pair->left = left;
  pair->right = right;
  note_children(left);
  note_children(right);
  return pair;
}

namespace {

// A new name in the table's filters. Children made before it have the
// old path filter, which no longer covers this table.
void note_new_name(qnisp_env_table* table, int bucket) {
  std::uint64_t bit = env_filter_bit(bucket);
  table->own_filter |= bit;
  table->path_filter |= bit;
  if (table->filter_shared != 0) ++env_generation;
  if (table->has_children != 0) env_forget_lookups();
}

void link_new(qnisp_env_table* table, const l_char* name, int b, qn_sexp* value, bool shared_name) {
  if (table->buckets == nullptr && table->few_count >= kEnvFewBindings) grow_to_buckets(table);
  env_element** chain = table_chain(table, b);
  *chain = new_element(table, name, value, *chain, shared_name);
  if (table->buckets == nullptr) {
    ++table->few_count;
  } else {
    ++buckets_of(table)->count;
    env_index_enter(table, *chain);
  }
  note_new_name(table, b);
}

// The heap lock is taken around a binding's allocations, so that no
// collection comes between a block's making and its linking; a new binding
// into a free inline element under a shared name allocates nothing (a
// table with buckets may make or grow its index).
bool new_binding_allocates(const qnisp_env_table* table, bool shared_name) {
  return !shared_name || table->inline_used >= table->inline_capacity || table->buckets != nullptr ||
         table->few_count >= kEnvFewBindings;
}

void bind_locked(qnisp_env_table* table, const l_char* name, int b, qn_sexp* value, bool shared_name) {
  env_element* found = table_search(table, b, name);
  bool allocates = found != nullptr ? !shared_name : new_binding_allocates(table, shared_name);
  if (allocates) lock_mem();
  if (found != nullptr) {
    found->name = shared_name ? const_cast<l_char*>(name) : heap_copy_lstr(name);
    found->value = value;
  } else {
    link_new(table, name, b, value, shared_name);
  }
  if (allocates) unlock_mem();
}

bool bind(qnisp_env* env, const l_char* name, qn_sexp* value, bool shared_name) {
  qnisp_env_table* table = first_table(env);
  if (table == nullptr || name == nullptr) return true;
  if (!env_writable(table)) return false;
  lock_env();
  bind_locked(table, name, env_hash(name), value, shared_name);
  unlock_env();
  return true;
}

}  // namespace

bool set_env(qnisp_env* env, const l_char* name, qn_sexp* value) { return bind(env, name, value, false); }

bool set_env_collected_name(qnisp_env* env, l_char* name, qn_sexp* value) { return bind(env, name, value, true); }

void set_env_fresh(qnisp_env* table, l_char* name, int bucket, qn_sexp* value) {
  if (table == nullptr || name == nullptr) return;
  bind_locked(first_table(table), name, bucket, value, true);
}

void set_env_fresh_new(qnisp_env* env, l_char* name, int bucket, qn_sexp* value) {
  if (env == nullptr || name == nullptr) return;
  qnisp_env_table* table = first_table(env);
  bool allocates = new_binding_allocates(table, true);
  if (allocates) lock_mem();
  link_new(table, name, bucket, value, true);
  if (allocates) unlock_mem();
}

bool set_default_env(qnisp_env* env, qn_sexp* function) {
  qnisp_env_table* table = first_table(env);
  if (table == nullptr) return true;
  if (!env_writable(table)) return false;
  lock_env();
  lock_mem();
  table->default_entry = new_element(nullptr, nullptr, function, nullptr);
  unlock_mem();
  unlock_env();
  return true;
}

namespace {

// The tables a removal walks are at most this many: a parent chain that
// SetParentEnvironment closed into a ring ends the walk there. Left halves
// of pairs are walked by recursion, at most kPairNestingMax deep (a
// deeper nesting is taken as not writable).
constexpr int kRemoveWalkMax = 1 << 20;
constexpr int kPairNestingMax = 512;

// Whether every table that remove_nearest would change may be changed by
// the running task.
bool removal_writable(qnisp_env* env, const l_char* name, int* budget, int nesting = 0) {
  while (env != nullptr && --*budget > 0) {
    if (env->kind == ENV_PAIR) {
      if (nesting >= kPairNestingMax) return false;
      return removal_writable(as_env_pair(env)->left, name, budget, nesting + 1) &&
             removal_writable(as_env_pair(env)->right, name, budget, nesting + 1);
    }
    if (env->kind != ENV_TABLE) er_panic("del_env");
    qnisp_env_table* table = as_table(env);
    if (table_search(table, env_hash(name), name) != nullptr) return env_writable(table);
    env = table->parent;
  }
  return true;
}

// Removes the nearest binding along a table chain; true when one went.
bool remove_nearest(qnisp_env* env, const l_char* name) {
  while (env != nullptr) {
    if (env->kind == ENV_PAIR) {
      bool left = remove_nearest(as_env_pair(env)->left, name);
      bool right = remove_nearest(as_env_pair(env)->right, name);
      return left || right;
    }
    if (env->kind != ENV_TABLE) er_panic("del_env");
    qnisp_env_table* table = as_table(env);
    lock_env();
    bool removed = false;
    if (table->indexed != 0) {
      removed = env_index_unlink(table, env_hash(name), name) != nullptr;
    } else {
      for (env_element** link = table_chain(table, env_hash(name)); *link != nullptr; link = &(*link)->next) {
        if (same_name((*link)->name, name)) {
          *link = (*link)->next;
          if (table->buckets == nullptr)
            --table->few_count;
          else
            --buckets_of(table)->count;
          removed = true;
          break;
        }
      }
    }
    if (removed) env_forget_lookups();
    unlock_env();
    if (removed) return true;
    env = table->parent;
  }
  return false;
}

void clear_default(qnisp_env* env) {
  qnisp_env_table* table = first_table(env);
  if (table == nullptr) return;
  lock_env();
  table->default_entry = nullptr;
  unlock_env();
}

bool default_clearable(qnisp_env* env) {
  qnisp_env_table* table = first_table(env);
  return table == nullptr || env_writable(table);
}

// Whether the element is one of the table's bindings of the bucket (a
// table binds a text once, so its binding of the element's name is it).
bool holds(qnisp_env_table* table, const env_element* element, int bucket) {
  return element->name != nullptr && table_search(table, bucket, element->name) == element;
}

// The table, reachable from env, that holds the binding (null if none
// within the walk's bound).
qnisp_env_table* table_holding(qnisp_env* env, const env_element* element, int bucket, int* budget,
                               int nesting = 0) {
  while (env != nullptr && --*budget > 0) {
    if (env->kind == ENV_PAIR) {
      if (nesting >= kPairNestingMax) return nullptr;
      if (qnisp_env_table* t = table_holding(as_env_pair(env)->left, element, bucket, budget, nesting + 1)) return t;
      env = as_env_pair(env)->right;
      continue;
    }
    qnisp_env_table* table = as_table(env);
    if (holds(table, element, bucket)) return table;
    env = table->parent;
  }
  return nullptr;
}

}  // namespace

int set_op(qnisp_env* env, qn_sexp* symbol, qn_sexp* value) {
  if (get_type(symbol) != SEXP_SYMBOL) return -1;
  // The store is one word and lookups take no lock (lang/values/env_lookup.cpp).
  env_element* binding = binding_of_symbol(env, as_symbol(symbol));
  if (binding == nullptr) return -1;
  if (std::uint32_t owner = current_env_owner(); owner != 0) [[unlikely]] {
    int budget = kRemoveWalkMax;
    qnisp_env_table* table = table_holding(env, binding, symbol_bucket(as_symbol(symbol)), &budget);
    if (table == nullptr || table->owner != owner) return kEnvWriteRefused;
  }
  binding->value = value;
  yield_if_running_long();
  return 0;
}

bool del_env(qnisp_env* env, const l_char* name) {
  if (name == nullptr) return true;
  if (current_env_owner() != 0) {
    int budget = kRemoveWalkMax;
    if (!removal_writable(env, name, &budget)) return false;
  }
  remove_nearest(env, name);
  return true;
}

bool del_default_env(qnisp_env* env) {
  if (env != nullptr && env->kind == ENV_PAIR) {
    if (!default_clearable(as_env_pair(env)->left) || !default_clearable(as_env_pair(env)->right)) return false;
    clear_default(as_env_pair(env)->left);
    clear_default(as_env_pair(env)->right);
    return true;
  }
  if (!default_clearable(env)) return false;
  clear_default(env);
  return true;
}
