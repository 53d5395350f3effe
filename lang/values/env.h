// Environments: table environments (103 buckets of bindings, a parent, a
// default entry, a unit environment and a work pointer) and pair
// environments (look up in the left half first, define into the right
// half), and the two top environments Env0 and Env1 shared by every
// interpreter.
//
// A new binding, a removal or a change of a table's unit environment takes
// the environment lock (110); reads, assignments to an existing binding
// (set_op, one store) and the bindings of a frame no other task can see
// yet (set_env_fresh) take none (see lang/values/env_lookup.cpp for why that is
// safe). Do not call these while holding the heap lock: binding takes the
// heap lock after the environment lock.
#pragma once

#include "lang/values/value.h"
#include "runtime/scheduler/lock.h"

#include <cstdint>

struct uenv;  // unit environment (physical units)

enum env_kind : std::int32_t { ENV_PAIR = 1, ENV_TABLE = 2 };

constexpr int kEnvBuckets = 103;

// One binding: name (collected text), next element of the bucket, value.
struct env_element {
  l_char* name;
  env_element* next;
  qn_sexp* value;
};

// The first word of every environment is its kind.
struct qnisp_env {
  std::int32_t kind;
};

// A table starts small: its first few bindings share one chain, `few`,
// and the 103 buckets are made when the table outgrows it. Most tables are
// the environments of single calls, which bind a handful of names; they
// need neither the room nor the clearing of 103 buckets. The first
// bindings a table expects (its inline capacity, at most
// kEnvMaxInlineBindings) live in the table's own block, after its fields.
constexpr int kEnvFewBindings = 8;
constexpr int kEnvMaxInlineBindings = 8;
constexpr int kEnvInlineBindings = 4;  // for tables made by new_env

// Names are looked up along the dynamic chain of calls, which is as long as
// the recursion is deep. To pass over the frames of calls quickly, every
// table keeps a 64-bit filter of the names bound in it (bit: bucket mod 64)
// and the union of the filters from itself up to its `barrier`, the first
// environment above that is not a call frame. A name whose bit is missing
// from the union is bound nowhere below the barrier, so the walk goes on
// there. A union is valid while its generation is the current one; binding
// a new name into a frame that has children starts a new generation, which
// makes every older union invalid (they are then only walked by).
//
// A table's first bindings sit in its own block (inline_elements).
// (Its fields are ordered so that the words pack: a loop makes one per
// round.)
struct qnisp_env_table : qnisp_env {
  std::int32_t few_count;
  qnisp_env* parent;   // enclosing environment, null for the top
  void* work;          // owner's pointer; the collector does not follow it
  env_element** buckets;  // kEnvBuckets chains (a collected block), or null
  env_element* few;       // every binding while buckets is null
  env_element* default_entry;  // value: the default function; no name
  uenv* unit_env;      // null: the parent's is in force
  std::uint64_t own_filter;    // a bit for every name bound here
  std::uint64_t path_filter;   // own_filter and those of the frames up to barrier
  qnisp_env* barrier;
  std::uint32_t path_generation;
  std::uint8_t is_frame;       // a call frame: children extend its path filter
  std::uint8_t filter_shared;  // some child's path filter includes this one's
  std::uint8_t has_children;   // some environment has this one above it
  std::uint8_t inline_used;
  std::uint8_t inline_capacity;
  std::uint8_t indexed;        // its buckets carry a name index (env_buckets)
  std::uint8_t escaped;        // something may hold it beyond its call (env_note_escape)
  std::uint8_t remembered_from;  // a remembered lookup started here
  std::uint32_t owner;  // the task owner it was made under (see env_owner)
};
static_assert(sizeof(qnisp_env_table) == 96, "a table is twelve words");

// The block `buckets` points at: the 103 chains, then what keeps a large
// table's bindings found in constant time. The chains stay where every
// binding lives (their order is the order bindings are made and walked
// in); a table that grows past kEnvIndexFrom bindings also gets an index
// of its elements by a hash of the whole name, which grows with it, since
// the chains' own hash (the sum of the codes) gives names that differ in
// their digits alone the same few buckets.
struct env_index;
struct env_buckets {
  env_element* chains[kEnvBuckets];
  env_index* index;    // null below kEnvIndexFrom bindings
  std::int32_t count;  // bindings in the chains
};
constexpr int kEnvIndexFrom = 64;
inline env_buckets* buckets_of(qnisp_env_table* table) { return reinterpret_cast<env_buckets*>(table->buckets); }

// The index (lang/values/env_index.cpp): open addressing on the name's
// hash, at most half full. Changed under the environment and heap locks;
// read without either, as the chains are.
std::uint32_t env_name_hash(const l_char* name);
// The element bound by that text in the indexed table, or null.
env_element* env_index_find(qnisp_env_table* table, const l_char* name);
// Enters a new element (its name not yet in the index) and makes or grows
// the index when the table's count calls for it. Under the heap lock.
void env_index_enter(qnisp_env_table* table, env_element* element);
// Takes the binding of that text (its bucket given) out of the indexed
// table, its chain and the count; the element, or null when none.
env_element* env_index_unlink(qnisp_env_table* table, int bucket, const l_char* name);
// The index block, for the collector's marking (null when none).
inline void* env_index_block(qnisp_env_table* table) {
  return table->indexed != 0 ? buckets_of(table)->index : nullptr;
}
// The element bound by that text in one table (its bucket given), or null.
env_element* table_search(qnisp_env_table* table, int bucket, const l_char* name);

// The elements inside a table's block, inline_capacity of them.
inline env_element* inline_elements(qnisp_env_table* table) { return reinterpret_cast<env_element*>(table + 1); }

// Lookups that went past call frames are remembered (lang/values/env_lookup.cpp)
// until a binding appears in or leaves an environment with children, or a
// block is freed (a collection, mfree): each of these calls
// env_forget_lookups.
extern std::uint32_t env_lookup_epoch;
void env_forget_lookups();

// The filter bit of a name in the given bucket.
inline std::uint64_t env_filter_bit(int bucket) { return std::uint64_t{1} << (bucket & 63); }
extern std::uint32_t env_generation;

// The chain that holds a name of the given bucket in this table.
inline env_element** table_chain(qnisp_env_table* table, int bucket) {
  return table->buckets != nullptr ? &table->buckets[bucket] : &table->few;
}
// Number of bindings of one table (for tests and tools).
int table_binding_count(qnisp_env* table);

struct qnisp_env_pair : qnisp_env {
  std::uint32_t owner;
  qnisp_env* left;
  qnisp_env* right;
};

inline qnisp_env_table* as_table(qnisp_env* e) { return static_cast<qnisp_env_table*>(e); }
inline qnisp_env_pair* as_env_pair(qnisp_env* e) { return static_cast<qnisp_env_pair*>(e); }

// ---- Owners ----
// Every environment records the owner of the task that made it (the
// task's mEnvOwner, 0 for the process's own tasks). A task with an owner
// serves a peer: it may add, change or remove bindings, defaults, unit
// environments and parent links only in environments made under its own
// owner (the peer connection's table and what its evaluation made), never
// in Env0, Env1 or any other environment the process made. The binding
// functions below refuse such a write and change nothing: set_op answers
// kEnvWriteRefused, the others false. Reading is never limited.
constexpr int kEnvWriteRefused = -2;
// The owner of the running task (0 before the scheduler starts).
std::uint32_t current_env_owner();
inline std::uint32_t env_owner(const qnisp_env* env) {
  return env->kind == ENV_PAIR ? static_cast<const qnisp_env_pair*>(env)->owner
                               : static_cast<const qnisp_env_table*>(env)->owner;
}
// Whether the running task may change the environment (a pair: itself,
// not its halves).
bool env_writable(const qnisp_env* env);
// The error a refused write gives (the code peers get for every refusal).
constexpr std::uint32_t kErrNotAllowedForPeer = 0x80040d10;
qn_sexp* env_write_refusal(const qn_sexp* where, const char* builtin);

// The bucket of a name: the unsigned 32-bit sum of its codes modulo 103.
int env_hash(const l_char* name);

// ---- Making ----
qnisp_env* new_env(qnisp_env* parent);
// A table for one call (a function's parameters, a let, a loop round):
// lookups from below pass over it by its filter. `expected_bindings` sizes
// its inline room (bindings beyond it are allocated as usual).
qnisp_env* new_frame_env(qnisp_env* parent, int expected_bindings);
// A call frame made with its bindings, each name a collected text bound
// by pointer, no two alike: what new_frame_env and set_env_fresh_new give
// binding them one by one, in one step.
struct frame_binding {
  l_char* name;
  int bucket;
  qn_sexp* value;
};
qnisp_env* new_bound_frame(qnisp_env* parent, const frame_binding* bindings, int count);
qnisp_env* new_env_pair(qnisp_env* left, qnisp_env* right);

// ---- Frames given back ----
// Most call frames are garbage the moment their call returns, and making
// one per call (and sweeping it later) was most of what a call cost. A
// frame that nothing can hold once its call is over is therefore given
// back when the call returns, and the next call's frame of its size takes
// its block. Something may hold a table once an environment value is made
// of it (get_env), or once a builtin that may keep its environment is
// called with it or with any environment below it: those mark the table
// and every table above it as escaped (through both halves of pairs), and
// an escaped frame is left to the collector. Builtins that keep no
// environment (the arithmetic, comparisons, if, set, list cells) are
// flagged by their function value (qn_function::keeps_no_env).
void env_note_escape(qnisp_env* env);
// Gives the frame's block back for the next frame of its size, unless it
// escaped. The caller no longer uses it.
void env_frame_done(qnisp_env* frame);
// Frames given back and not yet taken (for tests).
int env_spare_frame_count();
// Drops the frames given back (their blocks go to the sweep): a
// collection calls this before it marks.
void env_drop_spare_frames();
// get_env(environment) makes the value of type 11 (lang/values/value.h).

// ---- Binding ----
// set_env and its kin answer false when the write is refused (above).
bool set_env(qnisp_env* env, const l_char* name, qn_sexp* value);
// set_env with a name that is already a collected text which nobody changes
// (a symbol's name, or one from permanent_env_name): a new binding keeps it
// by pointer instead of copying it.
bool set_env_collected_name(qnisp_env* env, l_char* name, qn_sexp* value);
// set_env_collected_name for a table that no other task can see yet (just
// made by the caller): no environment lock is taken.
// `bucket` is the name's (env_hash).
void set_env_fresh(qnisp_env* table, l_char* name, int bucket, qn_sexp* value);
// set_env_fresh for a name the caller knows is not bound in the table yet:
// no search for an earlier binding.
void set_env_fresh_new(qnisp_env* table, l_char* name, int bucket, qn_sexp* value);
// A collected copy of the name that lives for the whole run (the language
// core's root marks it), for set_env_collected_name. Made once per caller:
// keep the result.
l_char* permanent_env_name(const l_char* name);
bool set_default_env(qnisp_env* env, qn_sexp* function);
// Assigns to the nearest binding: 0, -1 when the symbol's name is bound
// nowhere along the chain, kEnvWriteRefused when its table is not the
// running task's to change. A switch point: a task that has run long lets
// the others in afterwards.
int set_op(qnisp_env* env, qn_sexp* symbol, qn_sexp* value);
// Removes the nearest binding (in a pair, the nearest of each half);
// false when one it would remove is not the running task's to change
// (nothing is removed then).
bool del_env(qnisp_env* env, const l_char* name);
bool del_default_env(qnisp_env* env);

// ---- Looking up ----
// 0 with the nearest binding's value stored through result (null counts as
// found); -1 when unbound.
int _eval_symbol(qn_sexp** result, qnisp_env* env, const l_char* name);
qn_sexp* get_env_symbol(qnisp_env* env, const l_char* name);
// The nearest binding of the name, or null.
env_element* find_nearest_binding(qnisp_env* env, const l_char* name);
// The nearest binding of the symbol's name, or null; the answer may come
// from lookups remembered since the last change. The symbol takes the
// binding's text (as eval_symbol does), so that later lookups match it by
// pointer.
env_element* binding_of_symbol(qnisp_env* env, qn_symbol* symbol);

// The bucket of a symbol's name. It is kept in the high byte of the
// symbol's flags word after the first look (a symbol's name never changes;
// the reader's flag is bit 0).
inline int symbol_bucket(qn_symbol* symbol) {
  int cached = symbol->flags >> 8;
  if (cached != 0) return cached - 1;
  int bucket = env_hash(symbol->name);
  symbol->flags = static_cast<std::uint16_t>((symbol->flags & 0xFF) | ((bucket + 1) << 8));
  return bucket;
}
// One table only; must be given a table.
env_element* search_env(qnisp_env* table, const l_char* name);
int _eval_default_symbol(qn_sexp** result, qnisp_env* env);
uenv* get_uenv(qnisp_env* env);
bool set_uenv(qnisp_env* env, uenv* unit_env);
qnisp_env* get_root_env(qnisp_env* env);
void* get_env_work(qnisp_env* env);
// The table that set_env binds into: right halves of pairs followed.
qnisp_env_table* first_table(qnisp_env* env);

// ---- Top environments ----
extern qnisp_env* qzlisp_top_env0;
extern qnisp_env* qzlisp_top_env1;
#define Env0 qzlisp_top_env0
#define Env1 qzlisp_top_env1
extern SEM* qz_env_lock;
constexpr int kLockNumberEnv = 110;

// Creates the environment lock, Env0 and Env1 (Env1's parent is Env0).
// Part of the language core's start-up, before any builtin is bound.
void init_qzlisp_env();

// The collector's root of the language core: Env0 and Env1 and all they
// reach. (The reader-context finaliser, sp_gc_qzlisp, comes with the reader
// and runs from the collector's finaliser slot, lang/heap/gc_hooks.h.)
void gc_qzlisp();
