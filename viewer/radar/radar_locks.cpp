// The radar's logical locks: the exclusion among its task kinds, the
// read/write lock on its base URL and the query and loading modes. Each is
// held across long operations without radar_lock; waiting is a sleep on
// an address with the guarding lock released.
#include "viewer/radar/radar.h"

#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "runtime/system/report.h"

// For each kind, the kinds it may run beside.
const std::int32_t lock_pattern[kTaskKinds] = {0x09, 0x26, 0x26, 0x09, 0x10, 0x26};

namespace {

// The remake of the layer cache runs alone, without even a second remake,
// although its entry lists its own bit.
std::uint32_t allowed_beside(int kind) { return kind == kTaskRemake ? 0u : static_cast<std::uint32_t>(lock_pattern[kind]); }

// kind indexes the count and pattern arrays and sets a shift, so a value out of range stops the
// program before any of them is touched.
void check_kind(int kind, const char* where) {
  if (kind < 0 || kind >= kTaskKinds) er_panic(where);
}

// Adds one record per hold, so a task that takes the same kind twice has two. The array grows from
// 8 by doubling.
void note_hold(radar* r, TID task, int kind) {
  if (r->hold_count == r->hold_capacity) {
    const int capacity = r->hold_capacity == 0 ? 8 : r->hold_capacity * 2;
    auto* grown = new radar::task_hold[capacity];
    for (int i = 0; i < r->hold_count; ++i) grown[i] = r->holds[i];
    delete[] r->holds;
    r->holds = grown;
    r->hold_capacity = capacity;
  }
  r->holds[r->hold_count++] = {task, kind};
}

bool drop_hold(radar* r, TID task, int kind) {
  for (int i = 0; i < r->hold_count; ++i)
    if (r->holds[i].task == task && r->holds[i].kind == kind) {
      // The last record fills the gap, so the order of holds is not kept. One record goes per
      // call, even if the task holds the kind twice.
      r->holds[i] = r->holds[--r->hold_count];
      return true;
    }
  return false;
}

}  // namespace

// Needs radar_lock. With a mask of 0x09, running bits of 0x08 give 0 and running bits of 0x02 give
// -1. The asking task's own holds count too, so it must release a kind that excludes the new one
// before waiting for it.
int _rc_task_lock_check(radar* r, int kind) {
  check_kind(kind, "_rc_task_lock_check");
  return (r->task_bits & ~allowed_beside(kind)) != 0 ? -1 : 0;
}

int rc_task_lock_check(radar* r, int kind) {
  i_lock_task(radar_lock);
  const int result = _rc_task_lock_check(r, kind);
  i_unlock_task(radar_lock, "rc_task_lock_check");
  return result;
}

void _rc_task_lock(radar* r, int kind) {
  check_kind(kind, "_rc_task_lock");
  while (_rc_task_lock_check(r, kind) != 0) {
    // lock_pattern serves merely as an address to sleep on, shared by all kinds and radars. A
    // wakeup therefore promises nothing, and the check is repeated under the lock.
    i_sleep_task(lock_pattern, radar_lock);
    i_lock_task(radar_lock);
  }
  ++r->task_counts[kind];
  r->task_bits |= 1u << kind;
  note_hold(r, get_tid(), kind);
}

void rc_task_lock(radar* r, int kind) {
  i_lock_task(radar_lock);
  _rc_task_lock(r, kind);
  i_unlock_task(radar_lock, "rc_task_lock");
}

void _rc_task_unlock(radar* r, int kind) {
  check_kind(kind, "_rc_task_unlock");
  // A release of a kind this task does not hold would leave the count
  // wrong for every holder; it is refused.
  if (!drop_hold(r, get_tid(), kind)) {
    log_printf(LOG_WARNING, LOG_QZ, nullptr, "rc_task_unlock: kind %d is not held by this task\n", kind);
    return;
  }
  // The bit stays set until the last holder of the kind leaves; task_bits mirrors which counts are
  // nonzero.
  if (--r->task_counts[kind] == 0) r->task_bits &= ~(1u << kind);
  wakeup_task(lock_pattern);
}

void rc_task_unlock(radar* r, int kind) {
  i_lock_task(radar_lock);
  _rc_task_unlock(r, kind);
  i_unlock_task(radar_lock, "rc_task_unlock");
}

// ---- Base-URL lock ----

void _wlock_base_url(radar* r) {
  const TID self = get_tid();
  // base_lock_count is positive for the number of readers, 0 when free, and negative for the depth
  // of the one writer. A writer locking again goes from -1 to -2 instead of waiting for itself.
  if (r->base_lock_count < 0 && r->base_lock_owner == self) {
    --r->base_lock_count;
    return;
  }
  // Waits for readers as well, the caller's own read hold included, so that must be released
  // first.
  while (r->base_lock_count != 0) {
    i_sleep_task(&r->base_lock_count, radar_lock);
    i_lock_task(radar_lock);
  }
  r->base_lock_count = -1;
  r->base_lock_owner = self;
}

void _rlock_base_url(radar* r) {
  const TID self = get_tid();
  // A read lock inside the task's own write lock just deepens the write hold; the matching unlock
  // takes that level off again.
  if (r->base_lock_count < 0 && r->base_lock_owner == self) {
    --r->base_lock_count;
    return;
  }
  while (r->base_lock_count < 0) {
    i_sleep_task(&r->base_lock_count, radar_lock);
    i_lock_task(radar_lock);
  }
  ++r->base_lock_count;
}

// The sign of the count tells which kind of hold is released. A writer at -2 goes to -1 and still
// holds the lock; at 0 the waiters are woken. Unlocking a free lock, or another task's write lock,
// panics.
void _unlock_base_url(radar* r) {
  if (r->base_lock_count > 0) {
    --r->base_lock_count;
  } else if (r->base_lock_count < 0) {
    if (r->base_lock_owner != get_tid()) er_panic("_unlock_base_url");
    ++r->base_lock_count;
  } else {
    er_panic("_unlock_Base_url(1)");
  }
  if (r->base_lock_count == 0) {
    r->base_lock_owner = nullptr;
    wakeup_task(&r->base_lock_count);
  }
}

void wlock_base_url(radar* r, const char*) {
  i_lock_task(radar_lock);
  _wlock_base_url(r);
  i_unlock_task(radar_lock, "wlock_base_url");
}

void rlock_base_url(radar* r, const char*) {
  i_lock_task(radar_lock);
  _rlock_base_url(r);
  i_unlock_task(radar_lock, "rlock_base_url");
}

void unlock_base_url(radar* r) {
  i_lock_task(radar_lock);
  _unlock_base_url(r);
  i_unlock_task(radar_lock, "unlock_base_url");
}

void _set_base_url(radar* r, const l_char* url) {
  if (url == nullptr)
    r->base_url.reset();
  else
    r->base_url = radar_text(url);
}

// ---- Modes ----

void _set_q_mode(radar* r) {
  while (r->q_mode != 0) {
    i_sleep_task(&r->q_mode, query_lock);
    i_lock_task(query_lock);
  }
  // q_mode is claimed before loading has ended, so that set_l_mode lets no new loading start while
  // this task waits for l_mode to clear.
  r->q_mode = 1;
  while (r->l_mode != 0) {
    wakeup_task(&r->q_mode);
    // The sleep is on q_mode although l_mode is awaited: reset_l_mode wakes that same address.
    i_sleep_task(&r->q_mode, query_lock);
    i_lock_task(query_lock);
  }
}

void set_q_mode(radar* r) {
  i_lock_task(query_lock);
  _set_q_mode(r);
  i_unlock_task(query_lock, "set_q_mode");
}

void reset_q_mode(radar* r) {
  i_lock_task(query_lock);
  r->q_mode = 0;
  wakeup_task(&r->q_mode);
  i_unlock_task(query_lock, "reset_q_mode");
}

// Waits for a query mode to end but not for another loading mode. l_mode is a flag, not a count,
// so one reset clears it however often it was set.
void set_l_mode(radar* r) {
  i_lock_task(query_lock);
  while (r->q_mode != 0) {
    i_sleep_task(&r->q_mode, query_lock);
    i_lock_task(query_lock);
  }
  r->l_mode = 1;
  i_unlock_task(query_lock, "set_l_mode");
}

void reset_l_mode(radar* r) {
  i_lock_task(query_lock);
  r->l_mode = 0;
  wakeup_task(&r->q_mode);
  i_unlock_task(query_lock, "reset_l_mode");
}
