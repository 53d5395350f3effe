// One collection (run_collection): the locks in their fixed order, marking from every root,
// the finalisers, the sweep; and the tick that runs it and adapts its
// period.
#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/heap/heap.h"
#include "platform/clock.h"
#include "runtime/queues/queue.h"
#include "runtime/queues/tick.h"

#include <cstdio>

SEM* gc_task_lock = nullptr;
int gc_tick_interval = 10;
std::uint32_t ms_time = 0;
gc_cycle_info gc_last_cycle{0, 0, 0, 0};

namespace {

constexpr std::uint32_t kStatisticsEverySec = 120;
constexpr int kFirstInterval = 10;

bool (*g_descriptors_short)() = nullptr;
// When the last collection, timed or asked for by growth, ended.
platform::Nanos g_last_collection_end = 0;
gc_pause_observer g_pause_observer = nullptr;
// A collection ran outside the tick (growth asked for it) since the last
// tick.
bool g_growth_collected = false;

void run_root(gc_root which, int line) {
  gc_hook hook = gc_get_root(which);
  if (hook == nullptr) return;
  gc_set_site("gc", line);
  hook();
}

void run_finaliser(gc_finaliser which) {
  gc_hook hook = gc_get_finaliser(which);
  if (hook != nullptr) hook();
}

void run_collection(bool outside_tick) {
  std::uint32_t now = platform::mono_seconds();
  bool statistics = now - ms_time > kStatisticsEverySec;
  if (statistics) ms_time = now;
  bool descriptors_short = g_descriptors_short != nullptr && g_descriptors_short();
  platform::Nanos start = platform::now_nanos();

  _i_lock_task(gc_task_lock, __FILE__, __LINE__);
  if (!gc_lock()) {
    // The next tick (or allocation) tries again.
    _i_unlock_task(gc_task_lock, "gc_task", __FILE__, __LINE__);
    return;
  }
  lock_mem();
  platform::Nanos paused = platform::now_nanos();

  gc_set_site("gc_task", 102);
  gc_mark_begin();
  gc();
  gc_set_site("gc_task", 108);
  sp_gc(nullptr);
  gc_set_site("gc_task", 112);
  mem_statistics* stats = statistics ? new_mem_statistics() : nullptr;
  std::int64_t freed = _mem_gc(stats);
  free_count = freed;
  gc_rearm_growth(freed);
  env_forget_lookups();  // what they found may have been freed
  after_gc(freed);

  unlock_mem();
  platform::Nanos resumed = platform::now_nanos();
  gc_unlock();
  if (stats != nullptr) {
    gc_log(stats);
    free_mem_statistics(stats);
  }
  _i_unlock_task(gc_task_lock, "gc_task", __FILE__, __LINE__);

  int duration = static_cast<int>((platform::now_nanos() - start) / 1000000000);
  gc_last_cycle.collections += 1;
  gc_last_cycle.last_freed = freed;
  gc_last_cycle.last_pause_nanos = resumed - paused;
  gc_last_cycle.last_duration_sec = duration;
  if (g_pause_observer != nullptr) g_pause_observer(resumed - paused, freed);
  g_last_collection_end = platform::now_nanos();

  if (outside_tick) {
    g_growth_collected = true;
    return;
  }
  gc_tick_interval = gc_next_interval(gc_tick_interval, freed, descriptors_short, duration);
  change_tick(gc_tick_interval);
}

// The timed tick collects only when no collection ran within its period:
// while a reader builds a large tree the heap's growth already asks for
// collections, and one more on the clock would mark the whole live tree
// again for nothing. A shortage of descriptors always collects.
void timed_collection(std::intptr_t data) {
  platform::Nanos period = static_cast<platform::Nanos>(gc_tick_interval) * platform::kNanosPerSecond;
  bool recent = g_last_collection_end != 0 && platform::now_nanos() - g_last_collection_end < period;
  bool descriptors_short = g_descriptors_short != nullptr && g_descriptors_short();
  // No collection was asked for by growth since the last tick: the
  // program is quiet, and the free memory kept for the next large values
  // goes back.
  const bool quiet = !g_growth_collected;
  g_growth_collected = false;
  if (!recent || descriptors_short) gc_tick(data);
  if (quiet) mgive_back_free_memory();
}

}  // namespace

void gc_set_resource_check(bool (*descriptors_short)()) { g_descriptors_short = descriptors_short; }
void gc_set_pause_observer(gc_pause_observer observer) { g_pause_observer = observer; }

void init_gc_task() {
  if (gc_task_lock != nullptr) return;
  _i_new_lock(&gc_task_lock, kLockNumberGcTask, __FILE__, __LINE__);
  gc_tick_interval = kFirstInterval;
  ms_time = platform::mono_seconds();
  new_tick(&timed_collection, kFirstInterval, 0);
  gc_start_pressure_task();
  gc_join_stream_layer();
}

void gc_tick(std::intptr_t) { run_collection(false); }

void gc_tick_notin_tick(const char* label, int line) {
  if (gc_task_lock == nullptr) return;
  // A diagnostic: never among a program's output data.
  if (label != nullptr) std::fprintf(stderr, "TICK %s::%i\n", label, line);
  run_collection(true);
  if (label != nullptr) std::fprintf(stderr, "TICK %s::%i END\n", label, line);
}

// ---- Roots ----

void gc_lib() {
  gc_set_site("gc", 201);
  gc_qzlisp();
  run_root(gc_root::interpreters, 202);
  gc_set_site("gc", 203);
  gc_gc_stack();
  run_root(gc_root::units, 204);
  gc_set_site("gc", 205);
  gc_queue();
  run_root(gc_root::http_agents, 206);
}

void gc_view() {
  gc_lib();
  run_root(gc_root::viewer, 301);
  if (const gc_text_render_steps* text = gc_get_text_render_steps(); text != nullptr && text->mark != nullptr) {
    gc_set_site("gc", 303);
    text->mark();
  }
}

void gc_vobj_utils(void*) { run_root(gc_root::vobj_utils, 401); }

void gc() {
  gc_view();
  run_root(gc_root::htmldb, 302);
  gc_vobj_utils(nullptr);
}

// ---- Finalisers ----

void sp_gc_lib(void*) {
  run_finaliser(gc_finaliser::reader_contexts);
  run_finaliser(gc_finaliser::interpreters);
  run_finaliser(gc_finaliser::loads);
}

void sp_gc(void* r) { sp_gc_lib(r); }

void after_gc_lib(std::int64_t) {}

void after_gc(std::int64_t freed) { after_gc_lib(freed); }
