// The collector's fixed lock order: the viewer's locks (gc_view_lock), the
// language host's (gc_qn_lock, inside the viewer's), then the toolkit's
// utility lock. Each lock is taken only where its owner has registered it
// and created it, and every lock taken is released again: the release
// walks the record of what the take held, so no lock can stay held into
// the next collection.
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/heap/heap.h"
#include "runtime/queues/queue.h"

namespace {

constexpr int kViewSlots = static_cast<int>(gc_view_lock_slot::count);
constexpr int kHostSlots = static_cast<int>(gc_host_lock::count);

SEM** g_view_locks[kViewSlots];
SEM** g_host_locks[kHostSlots];
SEM** g_vobj_utils_lock = nullptr;
const gc_resource_lock_steps* g_resource_steps = nullptr;
const gc_text_render_steps* g_text_steps = nullptr;
bool g_text_held = false;
bool g_resource_steps_held = false;

// What the running collection holds, so that the release matches the take.
SEM* g_view_held[kViewSlots];
SEM* g_host_held[kHostSlots];
SEM* g_vobj_utils_held = nullptr;
bool g_queue_high_held = false;
bool g_queue_held = false;

SEM* take(SEM** variable) {
  if (variable == nullptr || *variable == nullptr) return nullptr;
  SEM* lock = *variable;
  _i_lock_task(lock, __FILE__, __LINE__);
  return lock;
}

void release(SEM*& held, const char* label) {
  if (held == nullptr) return;
  SEM* lock = held;
  held = nullptr;
  _i_unlock_task(lock, label, __FILE__, __LINE__);
}

void take_view(gc_view_lock_slot slot) {
  int i = static_cast<int>(slot);
  g_view_held[i] = take(g_view_locks[i]);
}

void release_view(gc_view_lock_slot slot) { release(g_view_held[static_cast<int>(slot)], "gc_view"); }

// The resource lock, through its owner's steps when it installed them.
// Resources that keep appearing while the step runs make it run again, at
// most gc_resource_retries times; then everything it holds is let go and
// the answer is false (the collection is postponed, not stalled).
bool take_resource() {
  if (g_resource_steps == nullptr) {
    take_view(gc_view_lock_slot::resource);
    return true;
  }
  for (int attempt = 0;; ++attempt) {
    g_resource_steps->hold();
    if (g_resource_steps->lock() == 0) break;
    if (attempt >= gc_resource_retries) {
      // The release step expects the resource lock held with the holds.
      SEM* lock = take(g_view_locks[static_cast<int>(gc_view_lock_slot::resource)]);
      if (lock != nullptr) g_resource_steps->release();
      return false;
    }
  }
  g_resource_steps_held = true;
  return true;
}

void release_resource() {
  if (!g_resource_steps_held) {
    release_view(gc_view_lock_slot::resource);
    return;
  }
  g_resource_steps_held = false;
  g_resource_steps->release();
}

void take_host(gc_host_lock slot) {
  int i = static_cast<int>(slot);
  g_host_held[i] = take(g_host_locks[i]);
}

void release_host(gc_host_lock slot) { release(g_host_held[static_cast<int>(slot)], "gc_qn"); }

}  // namespace

void gc_set_view_lock(gc_view_lock_slot which, SEM** variable) {
  g_view_locks[static_cast<int>(which)] = variable;
}

void gc_set_resource_lock_steps(const gc_resource_lock_steps* steps) { g_resource_steps = steps; }

void gc_set_host_lock(gc_host_lock which, SEM** variable) { g_host_locks[static_cast<int>(which)] = variable; }

void gc_set_vobj_utils_lock(SEM** variable) { g_vobj_utils_lock = variable; }

void gc_qn_lock() {
  take_host(gc_host_lock::qni);
  take_host(gc_host_lock::fifo);
  take_host(gc_host_lock::lex);
  take_host(gc_host_lock::df);
  take_host(gc_host_lock::stream);
  if (g_queue_high_held && queue_lock_for_gc != nullptr) {
    gc_queue_lock();
    g_queue_held = true;
  }
}

void gc_qn_unlock() {
  if (g_queue_held) {
    // Releases the high queue lock of gc_view_lock as well.
    gc_queue_unlock();
    g_queue_held = false;
    g_queue_high_held = false;
  }
  release_host(gc_host_lock::stream);
  release_host(gc_host_lock::fifo);
  release_host(gc_host_lock::lex);
  release_host(gc_host_lock::qni);
  release_host(gc_host_lock::df);
}

int gc_resource_retries = 10;
std::int64_t gc_postponed_collections = 0;

bool gc_view_lock() {
  if (queue_lock_for_gc_high != nullptr) {
    gc_queue_lock_high();
    g_queue_high_held = true;
  }
  take_view(gc_view_lock_slot::radar);
  // The store locks of the vector resources go with the resource lock; the
  // drawing lock is taken with them.
  if (!take_resource()) {
    release_view(gc_view_lock_slot::radar);
    if (g_queue_high_held) {
      i_unlock_task(queue_lock_for_gc_high, "gc_view");
      g_queue_high_held = false;
    }
    ++gc_postponed_collections;
    return false;
  }
  take_view(gc_view_lock_slot::drawing);
  take_view(gc_view_lock_slot::object);
  if (g_text_steps != nullptr) {
    g_text_steps->lock();
    g_text_held = true;
  } else {
    take_view(gc_view_lock_slot::text_render);
  }
  take_view(gc_view_lock_slot::matrix_gc);
  take_view(gc_view_lock_slot::frame);
  take_view(gc_view_lock_slot::style);
  take_view(gc_view_lock_slot::tree_cache);
  gc_qn_lock();
  return true;
}

void gc_view_unlock() {
  gc_qn_unlock();
  if (g_queue_high_held) {
    // Taken without its low partner (the queues were not set up then).
    i_unlock_task(queue_lock_for_gc_high, "gc_view");
    g_queue_high_held = false;
  }
  release_view(gc_view_lock_slot::frame);  // with the indicate locks
  release_view(gc_view_lock_slot::tree_cache);
  release_view(gc_view_lock_slot::style);
  release_view(gc_view_lock_slot::object);
  release_view(gc_view_lock_slot::drawing);
  release_resource();
  release_view(gc_view_lock_slot::radar);
  release_view(gc_view_lock_slot::matrix_gc);
  if (g_text_held) {
    g_text_held = false;
    g_text_steps->unlock();
  }
  release_view(gc_view_lock_slot::text_render);
}

void gc_set_text_render_steps(const gc_text_render_steps* steps) { g_text_steps = steps; }
const gc_text_render_steps* gc_get_text_render_steps() { return g_text_steps; }

void gc_vobj_utils_lock() { g_vobj_utils_held = take(g_vobj_utils_lock); }

void gc_vobj_utils_unlock() { release(g_vobj_utils_held, "vobj_utils"); }

bool gc_lock() {
  if (!gc_view_lock()) return false;
  gc_vobj_utils_lock();
  return true;
}

void gc_unlock() {
  gc_view_unlock();
  gc_vobj_utils_unlock();
}

namespace {

bool lock_free(const SEM* lock) {
  return lock == nullptr || (lock->lock->Count() > 0 && !lock->lock->HasWaiters());
}

bool variable_free(SEM** variable) { return variable == nullptr || lock_free(*variable); }

}  // namespace

bool gc_locks_all_free() {
  if (!lock_free(gc_task_lock) || !lock_free(queue_lock_for_gc_high) || !lock_free(queue_lock_for_gc)) return false;
  for (SEM** variable : g_view_locks)
    if (!variable_free(variable)) return false;
  if (g_text_steps != nullptr && g_text_steps->busy() != 0) return false;
  for (SEM** variable : g_host_locks)
    if (!variable_free(variable)) return false;
  return variable_free(g_vobj_utils_lock);
}

namespace {

bool held_by(const SEM* lock, const LThread* task) { return lock != nullptr && lock->lock->holder == task; }

bool variable_held_by(SEM** variable, const LThread* task) { return variable != nullptr && held_by(*variable, task); }

}  // namespace

bool gc_locks_held_by_caller() {
  const LThread* self = LThread::GetCurrentThread();
  if (self == nullptr) return false;
  if (mem_lock_held() || held_by(gc_task_lock, self) || held_by(queue_lock_for_gc_high, self) ||
      held_by(queue_lock_for_gc, self))
    return true;
  for (SEM** variable : g_view_locks)
    if (variable_held_by(variable, self)) return true;
  if (g_text_steps != nullptr && g_text_steps->busy() == 2) return true;
  for (SEM** variable : g_host_locks)
    if (variable_held_by(variable, self)) return true;
  return variable_held_by(g_vobj_utils_lock, self);
}
