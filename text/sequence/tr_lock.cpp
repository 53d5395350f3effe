// The sequence locks, the engine's read/write count that the collector
// takes exclusively, and the lock report.
#include "lang/heap/gc_hooks.h"
#include "runtime/scheduler/lock_monitor.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "text/layout/tr_layout.h"
#include "text/sequence/tr_sequence.h"

#include <chrono>
#include <cstdio>

// Shares the engine between tasks that each hold a sequence and a collector that needs it alone.
// Under text_render_lock, tr_rw_lock_count is above 0 for tasks in _tr_lock's care, 0 when idle
// and below 0 for the collector's nesting depth. A task gives text_render_lock up once its
// sequence is marked as held, while the collector keeps it until its last unlock.
tr_sequence* sq_list = nullptr;
SEM* text_render_lock = nullptr;
std::int32_t tr_rw_lock_count = 0;
TID tr_rw_lock_tid = nullptr;
const char* tr_rw_lock_file = nullptr;
std::int32_t tr_rw_lock_line = 0;
std::uint32_t tr_rw_lock_time = 0;

namespace {
std::uint32_t now_sec() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(duration_cast<seconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

namespace {

// 2 when the calling task holds a sequence, 1 when another does, else 0.
// Tasks switch only at their own switch points, so the walk is whole.
int tr_busy() {
  const TID self = get_tid();
  for (tr_sequence* s = sq_list; s != nullptr; s = s->next) {
    // A sequence of the caller's own outranks the count, which may include other tasks too.
    if (s->holder == self) return 2;
  }
  return tr_rw_lock_count > 0 ? 1 : 0;
}

const gc_text_render_steps collector_steps = {gc_lock_text_render, gc_unlock_text_render, gc_text_render, tr_busy};

}  // namespace

void init_tr_locks() {
  if (text_render_lock != nullptr) return;
  i_new_lock(&text_render_lock, 705);
  // The collector takes the engine in its lock order and marks through it.
  gc_set_text_render_steps(&collector_steps);
}

void _tr_lock(tr_sequence* s, const char* file, int line) {
  const TID self = get_tid();
  i_lock_task(text_render_lock);
  while (tr_rw_lock_count < 0 && tr_rw_lock_tid != self) {
    i_sleep_task(&tr_rw_lock_count, text_render_lock);
    i_lock_task(text_render_lock);
  }
  // Counted before the wait for the sequence, so the collector also stays out while this task
  // sleeps below.
  ++tr_rw_lock_count;
  tr_rw_lock_time = now_sec();
  tr_rw_lock_file = file;
  tr_rw_lock_line = line;
  // Waiting for itself would never end, so a second lock by the holder panics instead.
  if (s->holder == self) er_panic("tr_lock");  // not re-entrant
  // Tested again after each sleep, since another waiter may have taken the sequence first.
  while (s->holder != nullptr) {
    i_sleep_task(s, text_render_lock);
    i_lock_task(text_render_lock);
  }
  s->holder = self;
  s->holder_file = file;
  s->holder_line = line;
  i_unlock_task(text_render_lock, "tr_lock");
}

void tr_unlock(tr_sequence* s) {
  if (s->holder != get_tid()) er_panic("tr_unlock");
  i_lock_task(text_render_lock);
  --tr_rw_lock_count;
  if (tr_rw_lock_count == 0) {
    tr_rw_lock_file = nullptr;
    tr_rw_lock_line = 0;
  }
  s->holder = nullptr;
  s->holder_file = nullptr;
  s->holder_line = 0;
  // Two groups may be asleep: tasks that want this sequence, and the collector waiting for the
  // count to reach 0.
  wakeup_task(s);
  wakeup_task(&tr_rw_lock_count);
  i_unlock_task(text_render_lock, "tr_unlock");
}

// Until the matching unlock no sequence can be locked or unlocked, as both need this lock; do not
// call tr_lock in between.
void tr_system_lock() { i_lock_task(text_render_lock); }
void tr_system_unlock() { i_unlock_task(text_render_lock, "tr_system_unlock"); }

void gc_lock_text_render() {
  const TID self = get_tid();
  if (tr_rw_lock_count < 0 && tr_rw_lock_tid == self) {
    --tr_rw_lock_count;  // nested: text_render_lock is held already
    return;
  }
  i_lock_task(text_render_lock);
  while (tr_rw_lock_count != 0) {
    i_sleep_task(&tr_rw_lock_count, text_render_lock);
    i_lock_task(text_render_lock);
  }
  // Returns with text_render_lock still held. A nested call takes the count to -2, and the first
  // unlock only brings it back to -1.
  tr_rw_lock_count = -1;
  tr_rw_lock_tid = self;
  tr_rw_lock_time = now_sec();
}

void gc_unlock_text_render() {
  if (tr_rw_lock_count >= 0 || tr_rw_lock_tid != get_tid()) er_panic("_tr_rw_unlock");
  if (tr_rw_lock_count < -1) {
    ++tr_rw_lock_count;
    return;
  }
  tr_rw_lock_count = 0;
  tr_rw_lock_tid = nullptr;
  wakeup_task(&tr_rw_lock_count);
  i_unlock_task(text_render_lock, "gc_unlock_text_render");
}

void gc_text_render() {
  for (tr_sequence* s = sq_list; s != nullptr; s = s->next) {
    const tr_object_op* objects = s->ops->objects;
    if (objects != nullptr && objects->gc != nullptr) {
      for (tr_char_buf* b = s->bufs.next; b != &s->bufs; b = b->next) {
        for (int i = 0; i < b->count; ++i) {
          // A negative size marks an entry whose style is passed to the object operations for
          // marking.
          if (b->chars[i].size < 0) objects->gc(b->chars[i].style);
        }
      }
    }
    if (s->ops->gc != nullptr) s->ops->gc(s);
  }
}

void _indicate_tr_lock(int* flag) {
  // The file is null when no sequence is locked, so there is nothing to report.
  if (tr_rw_lock_file == nullptr || debug_th_timeout_check(tr_rw_lock_time) != 0) return;
  // The heading is printed once for all reports that share the flag.
  if (*flag == 0) {
    std::fputs("LOCK INFO ====\n", stderr);
    *flag = 1;
  }
  std::fprintf(stderr, "LOCK_TR (SYS) %isec :: %s %i\n", static_cast<int>(now_sec() - tr_rw_lock_time), tr_rw_lock_file,
               tr_rw_lock_line);
}
