// The radar's two events: indicate (the loading counters) and condition (a
// query thread was made, changed or deleted). Both callbacks run with
// radar_lock released, so they may call the radar's public operations.
#include "viewer/radar/radar.h"
#include "viewer/radar/query_thread.h"

namespace {
bool detaching(const radar* r) { return (r->state & kRadarDetaching) != 0; }
}  // namespace

// Once the radar is detaching the call is silently dropped and the earlier function and argument
// stay in place.
void _rc_set_indicate_event(radar* r, radar_indicate_fn fn, void* arg) {
  if (detaching(r)) return;
  r->indicate_fn = fn;
  r->indicate_arg = arg;
}

void rc_set_indicate_event(radar* r, radar_indicate_fn fn, void* arg) {
  i_lock_task(radar_lock);
  _rc_set_indicate_event(r, fn, arg);
  i_unlock_task(radar_lock, "rc_set_indicate_event");
}

void _rc_set_condition_event(radar* r, radar_condition_fn fn, void* arg) {
  if (detaching(r)) return;
  r->condition_fn = fn;
  r->condition_arg = arg;
}

void rc_set_condition_event(radar* r, radar_condition_fn fn, void* arg) {
  i_lock_task(radar_lock);
  _rc_set_condition_event(r, fn, arg);
  i_unlock_task(radar_lock, "rc_set_condition_event");
}

// Entered and left with radar_lock held. Counts, function and argument are copied first, since
// another task may change them while the lock is open for the callback.
void _call_indicate_event(radar* r, int changed) {
  if (changed == 0 || r->indicate_fn == nullptr) return;
  radar_indicate copy = r->loading_counts;
  radar_indicate_fn fn = r->indicate_fn;
  void* arg = r->indicate_arg;
  i_unlock_task(radar_lock, "_call_indicate_event");
  fn(&copy, arg);
  i_lock_task(radar_lock);
}

// The caller takes radar_lock beforehand and must not release it afterwards: this call does, even
// when nothing changed.
void call_indicate_event(radar* r, int changed) {
  _call_indicate_event(r, changed);
  i_unlock_task(radar_lock, "call_indicate_event");
}

int copy_ri(radar_indicate* dst, const radar_indicate* src) {
  int changed = 0;
  // count[0] is neither compared nor copied.
  for (int i = 1; i <= 14; ++i)
    if (dst->count[i] != src->count[i]) {
      dst->count[i] = src->count[i];
      changed = 1;
    }
  return changed;
}

// The record carries just the id when the thread is no longer listed, the new flags and mask when
// mask is nonzero, and otherwise a duplicate of the listed thread.
void _call_condition_event(radar* r, const query_thread* change) {
  if (change == nullptr || change->id == 0 || r->condition_fn == nullptr) return;
  auto* record = new query_thread;
  record->id = change->id;
  radar_qt* entry = _search_q_thread(r, change->id);
  if (entry != nullptr) {
    if (change->mask != 0) {
      record->flags = change->flags;
      record->mask = change->mask;
    } else {
      duplicate_q_thread(record, entry->thread);
    }
  }
  radar_condition_fn fn = r->condition_fn;
  void* arg = r->condition_arg;
  i_unlock_task(radar_lock, "_call_condition_event");
  fn(record, arg);
  i_lock_task(radar_lock);
  // The record dies when the callback returns, so a callback that needs it later must copy it.
  free_query_thread(record);
}
