// The mark-and-sweep collector of the collected heap, and the per-task root
// stacks that protect values native code is still building.
//
// A task opens a check point with gc_push; every block it allocates from
// then on is registered there automatically; gc_pop closes it and hands at
// most one result to the check point below. GcScope does the same for a
// C++ scope, with the check point inside itself.
//
// A collection runs on the tick task every 1 to 10 seconds (or later: never
// sooner than five times the last one's duration), and in between on an
// evaluating task whose garbage outgrows the heap (gc_collect_if_grown). It
// takes, in this order, the collector task lock (990), the viewer's locks
// and the language host's locks (gc_lock), and last the heap lock (8); then
// it marks every root, runs the finalisers and sweeps.
#pragma once

#include "lang/heap/gc_roots.h"
#include "lang/heap/heap.h"
#include "lang/values/value.h"
#include "runtime/scheduler/lock.h"

#include <cstdint>

// ---- Marking site ----
extern const char* gc_file;
extern std::int32_t gc_line;
inline void gc_set_site(const char* file, int line) {
  gc_file = file;
  gc_line = line;
}

// ---- Root stacks ----
// The label is copied: any text will do.
void gc_push(void* object, gc_mark_func mark, const char* label);
// The same with a label kept by pointer: a literal, or any text that
// outlives the check point.
void gc_push_literal(void* object, gc_mark_func mark, const char* label);
void gc_pop(void* object, gc_mark_func mark);
// Registers the object in the top check point (once: a registration already
// among its last entries is not repeated).
inline void gc_set(void* object, gc_mark_func mark);
// For callers holding the heap lock.
void gc_set_nl(void* object, gc_mark_func mark);
// gc_set without looking for an earlier registration (a block just made).
inline void gc_set_nl_non_check(void* object, gc_mark_func mark);
void gc_delete_nl(void* object);
inline gc_check_point* get_gc_check_point();
// Stops the program when the top check point is not `saved`: a callee
// left one open or closed one of its caller's.
inline void compare_gc_check_point(const char* label, gc_check_point* saved);
void gc_check_empty(const char* name, int line);
// Number of check points the calling task has open (for tests).
int gc_check_point_depth();
// True when the object is registered in one of the task's check points.
bool gc_is_rooted(const void* object);
// The entries of the calling task's root stack (for tests and tools).
std::uint32_t gc_root_entry_count();
// Walks every task's root stack, marking each entry (a root of gc_lib).
void gc_gc_stack();

// The out-of-line halves of the inline paths below (gc_set_nl is
// gc_set's): the first check point of a task, a full entry array, a task
// found for the first time.
void gc_scope_open_out_of_line(gc_check_point* own, const char* label);
void gc_scope_close_out_of_line(gc_check_point* own, void* object, gc_mark_func mark);
void gc_set_non_check_out_of_line(void* object, gc_mark_func mark);
gc_check_point* gc_top_out_of_line();
[[noreturn]] void gc_check_point_mismatch(const char* label, gc_check_point* top);

inline gc_check_point* get_gc_check_point() {
  gc_task_roots* t = gc_open_roots_of_caller();
  return t != nullptr ? t->top : gc_top_out_of_line();
}

inline void compare_gc_check_point(const char* label, gc_check_point* saved) {
  gc_check_point* top = get_gc_check_point();
  if (top != saved) gc_check_point_mismatch(label, top);
}

[[gnu::always_inline]] inline void gc_set(void* object, gc_mark_func mark) {
  gc_task_roots* t = gc_open_roots_of_caller();
  if (object != nullptr && t != nullptr && (gc_in_top(t, object) || gc_try_add_entry(t, object, mark))) return;
  gc_set_nl(object, mark);
}

[[gnu::always_inline]] inline void gc_set_nl_non_check(void* object, gc_mark_func mark) {
  gc_task_roots* t = gc_open_roots_of_caller();
  if (object != nullptr && t != nullptr && gc_try_add_entry(t, object, mark)) return;
  if (t == nullptr && gc_last_task_without_roots != nullptr && gc_last_task_without_roots == LThread::GetCurrentThread())
    return;
  gc_set_non_check_out_of_line(object, mark);
}

// Opens a check point for the scope; keep() names the result that moves to
// the caller's check point when the scope closes. The label is kept by
// pointer: pass a literal (or a text that outlives the scope). The check
// point lives inside the scope, so opening and closing one (which the
// evaluator does for nearly every form) is a few stores.
class GcScope {
 public:
  [[gnu::always_inline]] explicit GcScope(const char* label) {
    gc_task_roots* t = gc_open_roots_of_caller();
    if (t == nullptr) {
      gc_scope_open_out_of_line(&own_, label);
      return;
    }
    own_ = gc_check_point{t->top, label != nullptr ? label : "", false, true, t->count};
    t->top = &own_;
  }
  [[gnu::always_inline]] ~GcScope() {
    gc_task_roots* t = gc_open_roots_of_caller();
    gc_mark_func mark = result_ != nullptr ? mark_ : nullptr;
    if (t == nullptr || t->top != &own_ || own_.older == nullptr || t->dropped_ceiling > own_.first) {
      gc_scope_close_out_of_line(&own_, result_, mark);
      return;
    }
    t->top = own_.older;
    t->count = own_.first;
    if (result_ != nullptr && !gc_in_top(t, result_) && !gc_try_add_entry(t, result_, mark))
      gc_set_nl(result_, mark);
  }
  GcScope(const GcScope&) = delete;
  GcScope& operator=(const GcScope&) = delete;
  // Returns the value, for `return scope.keep(v);`.
  template <typename T>
  T* keep(T* value, gc_mark_func mark = nullptr);

 private:
  gc_check_point own_;
  void* result_ = nullptr;
  gc_mark_func mark_ = nullptr;
};

// ---- Mark functions (each ignores null) ----
// Called by a collection before it marks anything.
void gc_mark_begin();
void gc_qz_sexp(void* value);
void gc_qz_header(void* value);
void gc_qz_error(void* value);
void gc_qz_pair(void* value);
void gc_qz_symbol(void* value);
void gc_qz_string(void* value);
void gc_qz_integer(void* value);
void gc_qz_float(void* value);
void gc_qz_func(void* value);
void gc_qz_delay(void* value);
void gc_qz_ptr(void* value);
void gc_qz_raw(void* value);
void gc_qz_qzlisp_env(void* value);
void gc_qzlisp_env(void* env);
void gc_qz_sym_field(void* chain);  // a chain of qn_sym_field
void gc_element(void* element);  // one env_element (its table reaches the rest)
// The reader context named in a value's header.
void gcv_qz_header(qn_sexp* value);

template <typename T>
T* GcScope::keep(T* value, gc_mark_func mark) {
  result_ = value;
  mark_ = mark != nullptr ? mark : &gc_qz_sexp;
  return value;
}

// ---- Collection ----
constexpr int kLockNumberGcTask = 990;
extern SEM* gc_task_lock;
extern int gc_tick_interval;   // seconds
extern std::uint32_t ms_time;  // seconds: last collection with statistics

// Creates the collector task lock and starts the tick (period 10).
void init_gc_task();
// The tick callback: one collection, then the period adapts.
void gc_tick(std::intptr_t data);
// One collection on the calling task, the period unchanged; nothing before
// init_gc_task. With a label prints "TICK %s::%i\n" and "TICK %s::%i END\n".
void gc_tick_notin_tick(const char* label, int line);

// True when no task holds or waits for any lock a collection takes.
bool gc_locks_all_free();
// Collects on the calling task when the heap has grown by more than it
// held after the last collection (and by at least 1 MiB) and every lock a
// collection takes is free. Called where the caller may give up the
// processor anyway.
void gc_collect_if_grown();
// The heap size beyond which an allocation asks for a collection
// (gc_heap_grew); set after every collection by gc_rearm_growth.
extern std::int64_t gc_collect_at;
// Wakes the pressure task, which collects at the allocating task's next
// switch point; never gives up the processor itself.
void gc_heap_grew();
// Sets gc_collect_at from the heap after a collection and what it freed.
void gc_rearm_growth(std::int64_t freed);
// True when the heap's growth beyond gc_collect_at is the readers' into a
// heap the last collection found nearly all live (gc_collect_at then moves
// to where it would not be): no collection is due for it.
bool gc_growth_exempt();
// The growth allowed after a collection that left heap_after bytes and
// freed `freed`; `grown_by_reading`: the heap had grown beyond the last
// threshold while the readers took input in proportion to the growth.
std::int64_t gc_growth_allowance(std::int64_t heap_after, std::int64_t freed, bool grown_by_reading);
// Bytes the readers have taken from their inputs so far (the reader adds
// them), by which a collection tells a heap that grows from reading.
extern std::int64_t gc_reader_bytes;
// Starts the task that runs the collections allocations ask for.
void gc_start_pressure_task();

// The steps of a collection, application level and language level.
// gc_lock answers false, holding nothing, when the collection has to be
// postponed (see gc_view_lock).
bool gc_lock();
void gc_unlock();
void gc();
void sp_gc(void* r);
void after_gc(std::int64_t freed);
void gc_qn_lock();
void gc_qn_unlock();
void gc_lib();
void sp_gc_lib(void* r);
void after_gc_lib(std::int64_t freed);

// The viewer's and the toolkit's parts of a collection. Until those
// subsystems exist, gc_view marks the language roots and the viewer's root
// hook, and the lock steps take the registered locks (lang/heap/gc_hooks.h).
void gc_view();
// False, holding nothing, when vector resources kept appearing through
// gc_resource_retries repeats of the resource step; each such answer
// counts in gc_postponed_collections.
bool gc_view_lock();
extern int gc_resource_retries;
extern std::int64_t gc_postponed_collections;
void gc_view_unlock();
void gc_vobj_utils(void* value);
void gc_vobj_utils_lock();
void gc_vobj_utils_unlock();

// Asked before each collection whether descriptors run short (more than
// half of the allowed open files in use); none installed: never short.
void gc_set_resource_check(bool (*descriptors_short)());

// Joins the stream layer to collections (init_gc_task calls it): the
// stream lock in the collector's lock order, the stream layer's descriptor
// check, and an immediate collection when a file open runs out of
// descriptors.
void gc_join_stream_layer();
// True when the calling task holds a lock that a collection takes (the
// collector task lock, any registered lock of the order, the queue locks
// or the heap lock): a collection started there would wait for itself.
bool gc_locks_held_by_caller();

// The next interval (seconds) from the current one, the bytes freed,
// whether descriptors run short and the collection's duration in whole
// seconds.
int gc_next_interval(int interval, std::int64_t freed, bool descriptors_short, int duration_sec);

// What the last collections did, for tools and tests.
struct gc_cycle_info {
  std::uint64_t collections;
  std::int64_t last_freed;
  std::int64_t last_pause_nanos;
  int last_duration_sec;
};
extern gc_cycle_info gc_last_cycle;
// Called after every collection with its pause (may be null).
using gc_pause_observer = void (*)(std::int64_t pause_nanos, std::int64_t freed);
void gc_set_pause_observer(gc_pause_observer observer);
