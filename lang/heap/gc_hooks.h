// Where other subsystems join a collection: their root markers, their
// finalisers, the locks behind which they keep values, and the mark
// functions of records this module only points at (reader contexts, unit
// environments). Every slot is empty until its owner fills it at start-up;
// an empty slot is skipped.
//
// Hooks run inside a collection with every collector lock held (the heap
// lock included): they must not wait for any lock, and they mark only
// through the mark functions of lang/heap/gc.h.
#pragma once

#include "runtime/scheduler/lock.h"

struct qz_file;
struct uenv;

using gc_hook = void (*)();

// Roots, in marking order within their phase.
enum class gc_root : int {
  interpreters,  // gc_interpreter, after the top environments
  units,         // gc_unit: the named unit environments
  viewer,        // the viewer's own roots, after the language roots
  htmldb,        // the HTML document table
  vobj_utils,    // the environments of the window-event translators
  http_agents,   // the HTTP agents' environments and initial forms
  count,
};
void gc_set_root(gc_root which, gc_hook hook);
gc_hook gc_get_root(gc_root which);

// Finalisers, run after marking in this order.
enum class gc_finaliser : int {
  reader_contexts,  // sp_gc_qzlisp: unreachable reader contexts
  interpreters,     // sp_gc_interpreter
  loads,            // sp_gc_load: delayed loads
  count,
};
void gc_set_finaliser(gc_finaliser which, gc_hook hook);
gc_hook gc_get_finaliser(gc_finaliser which);

// Locks of the language host, taken by gc_qn_lock in this order (each
// where its variable is registered and the lock exists).
enum class gc_host_lock : int {
  qni,     // interpreters (220)
  fifo,    // (210)
  lex,     // reader list (90)
  df,      // delayed loads (60)
  stream,  // stream records (50)
  count,
};
void gc_set_host_lock(gc_host_lock which, SEM** variable);

// Locks of the viewer, taken by gc_view_lock in this order, each where it
// exists. The frame lock stands for itself and every frame's indicate lock.
enum class gc_view_lock_slot : int {
  radar,            // 880
  resource,         // 510, with the store locks of every vector resource
  drawing,          // dm_lock 700
  object,           // obj_lock 695
  text_render,      // 705
  matrix_gc,        // 566
  frame,            // 540
  style,            // 330
  tree_cache,       // tc_lock 300
  count,
};
void gc_set_view_lock(gc_view_lock_slot which, SEM** variable);
// The resource slot's own steps, when its owner installs them: `hold`
// takes what must be held besides the lock (every vector resource's store
// lock); `lock` then takes the resource lock and answers 0, or -1 with the
// lock released when something appeared meanwhile that `hold` must take
// first; `release` lets go of both. The collector repeats hold and lock
// until lock answers 0.
struct gc_resource_lock_steps {
  void (*hold)();
  int (*lock)();
  void (*release)();
};
void gc_set_resource_lock_steps(const gc_resource_lock_steps* steps);

// The text engine's steps, when its owner installs them; they stand in for
// the text_render slot. `lock` takes text_render_lock and then the engine
// exclusively (it waits until no task holds a text sequence), `unlock`
// lets both go, `mark` marks what the open sequences hold. `busy` answers
// 2 when the calling task holds a sequence, 1 when another task does, 0
// when none is held: a collection started then would wait for itself, or
// stall the allocating task.
struct gc_text_render_steps {
  void (*lock)();
  void (*unlock)();
  void (*mark)();
  int (*busy)();
};
void gc_set_text_render_steps(const gc_text_render_steps* steps);
const gc_text_render_steps* gc_get_text_render_steps();

// The toolkit's utility lock (27), taken after the viewer's locks.
void gc_set_vobj_utils_lock(SEM** variable);

// Mark functions of records owned elsewhere.
void gc_set_reader_marker(void (*mark)(qz_file* context));
void gc_set_unit_env_marker(void (*mark)(uenv* unit_env));
// Call them (nothing when not installed); null is ignored.
void gc_mark_reader_context(qz_file* context);
void gc_mark_unit_env(uenv* unit_env);
