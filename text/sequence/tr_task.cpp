// The queue of positions still to lay out and the layout task that works
// it off; the task exists only while work is pending.
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "text/layout/tr_layout.h"
#include "text/sequence/tr_sequence.h"

// Holds the positions still to lay out in text order and runs the task that takes them off one by
// one. Inserting a position starts the task if none is running; the task handles dirty boxes
// first, then positions, and ends when both lists are empty. The sequence's lock guards the lists
// and task_state.
void _insert_unmapping_char(tr_sequence* s, tr_ptr p, std::int32_t flag) {
  if (p.buf == nullptr) er_panic("_insert_unmapping_char");
  tr_unmapped** at = &s->unmapped;
  while (*at != nullptr && tr_ptr_cmp((*at)->pos, p) < 0) at = &(*at)->next;
  // A position already queued keeps its entry and its flag.
  if (*at != nullptr && tr_ptr_cmp((*at)->pos, p) == 0) return;
  *at = new tr_unmapped{*at, p, flag};
  _wakeup_sequence(s);
}

// Drops the entries before p but keeps one at p itself; a null p empties the queue.
void _tr_disable_unmapping_char(tr_sequence* s, tr_ptr p) {
  while (s->unmapped != nullptr && (p.buf == nullptr || tr_ptr_cmp(s->unmapped->pos, p) < 0)) {
    tr_unmapped* u = s->unmapped;
    s->unmapped = u->next;
    delete u;
    wakeup_task(&s->task_state);
  }
}

tr_unmapped* _get_unmapping_char(tr_sequence* s) {
  tr_unmapped* u = s->unmapped;
  if (u != nullptr) {
    s->unmapped = u->next;
    wakeup_task(&s->task_state);
  }
  return u;
}

static void tr_sequence_task(void* argument) {
  auto* s = static_cast<tr_sequence*>(GET_TKEY(argument));
  if (s->ops->init_thread != nullptr) s->ops->init_thread(s);
  for (;;) {
    tr_lock(s);
    tr_box* box = s->dirty;
    tr_unmapped* entry = nullptr;
    if (box != nullptr) {
      s->dirty = box->next_dirty;
      box->next_dirty = nullptr;
    } else {
      entry = _get_unmapping_char(s);
    }
    // Leaves with the lock held until task_state is 0 again, so work added later finds no running
    // task and starts a new one.
    if (box == nullptr && entry == nullptr) break;
    tr_unlock(s);
    if (box != nullptr) tr_dirty_box(s, box);
    if (entry != nullptr) {
      tr_unmapping_char_proc(s, entry);
      delete entry;
    }
    tr_lock(s);
    tr_callback callback = s->callback;
    void* data = s->client_data;
    tr_unlock(s);
    // Called without the sequence's lock, so the callback may take it.
    if (callback != nullptr) callback(s, data);
  }
  if (s->ops->exit_thread != nullptr) s->ops->exit_thread(s);
  wakeup_task(&s->task_state);
  if (s->task_state == 1) s->task_state = 0;
  waitsync_wakeup(&s->sync);
  tr_unlock(s);
}

void _wakeup_sequence(tr_sequence* s) {
  wakeup_task(&s->task_state);
  if (s->task_state == 0) {
    s->task_state = 1;
    create_task(&tr_sequence_task, s, s->priority, "tr_sequence_task");
  }
}
