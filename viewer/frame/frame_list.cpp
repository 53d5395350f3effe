// The frame list: start-up, frame ids and sequence numbers, look-ups and
// walks, deferred events and the zombie tick that frees closed frames once
// nothing of them is busy.
#include "viewer/frame/frame.h"
#include "viewer/frame/gesture/gestures.h"
#include "viewer/frame/gesture/selection.h"
#include "viewer/frame/indicate_list.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"

#include "host/startup/globals_dump.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/lock_monitor.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"

#include <climits>
#include <cstdlib>

SEM* daviri_flame_lock = nullptr;
SEM* irq_lock = nullptr;
SEM* in_lock = nullptr;
SEM* iom_lock = nullptr;
daviri_flame* daviri_flame_list = nullptr;
std::int32_t system_qfid = 0;
std::int32_t qf_zonbie_count = 0;

void init_win_flame() {
  // The lock pointer doubles as the mark that start-up has run; wf_get_qf_from_id and wf_next_qf
  // also read it and answer null before then.
  if (daviri_flame_lock != nullptr) return;
  i_new_lock(&daviri_flame_lock, kLockNumberFrame);
  i_new_lock(&irq_lock, kLockNumberIrq);
  i_new_lock(&in_lock, kLockNumberIn);
  i_new_lock(&iom_lock, kLockNumberIom);
  sg_title("win_flame");
  sg("DAVIRI_FLAME*", "daviri_flame_list", &daviri_flame_list);
  upper_layer_lock_tracer = &_indicate_flame_lock;
  install_frame_answers();
  create_task(&change_task, nullptr, 4, "change_task");
}

// ---- Ids and sequence numbers ----

std::int32_t _get_new_qfid() {
  // The caller holds daviri_flame_lock, so no second frame can take the same number before this
  // one is linked. The counter wraps from INT_MAX to 1 and skips ids in use: at INT_MAX with
  // frames 1 and 3 listed, 1 is refused and 2 returned. Id 0 is never given out.
  for (;;) {
    system_qfid = system_qfid == INT_MAX ? 1 : system_qfid + 1;
    bool used = false;
    for (daviri_flame* f = daviri_flame_list; f != nullptr && !used; f = f->next) used = f->id == system_qfid;
    if (!used) return system_qfid;
  }
}

// Returns the number held before the step and leaves the next one in the frame: a new frame
// answers 1 and then holds 2. After INT_MAX comes 1, so 0 stays free to mean a refusal.
std::int32_t _get_env_seq(daviri_flame* frame) {
  const std::int32_t current = frame->seq;
  frame->seq = current == INT_MAX ? 1 : current + 1;
  return current;
}

// The record starts zeroed, so only fields with another starting value are set. It is linked at
// the head, which makes every walk of the list run from the newest frame to the oldest.
daviri_flame* _wf_new_qf() {
  auto* frame = static_cast<daviri_flame*>(d_calloc(1, sizeof(daviri_flame)));
  frame->seq = 1;
  frame->id = _get_new_qfid();
  frame->status = kFrameNew;
  frame->view.kind = kStepLinear;
  frame->view.direction = 1;
  frame->next = daviri_flame_list;
  daviri_flame_list = frame;
  return frame;
}

daviri_flame* wf_new_qf() {
  i_lock_task(daviri_flame_lock);
  daviri_flame* frame = _wf_new_qf();
  i_unlock_task(daviri_flame_lock, "wf_new_qf");
  return frame;
}

// The frame is first listed as new, then taken to open through wf_set_status, the same way
// wf_close takes it to closed.
daviri_flame* wf_open() {
  daviri_flame* frame = wf_new_qf();
  frame_status record;
  wf_init_status(&record);
  record.s.flags = kStatusCode | kStatusRadar;
  record.code = kFrameOpen;
  wf_set_status(frame, &record);
  return frame;
}

std::int32_t wf_close(daviri_flame* frame) {
  if (frame == nullptr) return 0;
  frame_status record;
  wf_init_status(&record);
  record.s.flags = kStatusCode;
  record.code = kFrameClosed;
  return wf_set_status(frame, &record);
}

// The list lock is released before the return, so it guards the search and not the frame
// afterwards.
daviri_flame* wf_get_qf_from_id(std::int32_t id) {
  if (daviri_flame_lock == nullptr) return nullptr;
  i_lock_task(daviri_flame_lock);
  daviri_flame* found = nullptr;
  for (daviri_flame* f = daviri_flame_list; f != nullptr && found == nullptr; f = f->next)
    if (f->id == id && (f->status & 3) != 0) found = f;
  i_unlock_task(daviri_flame_lock, "wf_get_qf_from_id");
  return found;
}

daviri_flame* wf_next_qf(daviri_flame* frame, std::int32_t mask) {
  if (daviri_flame_lock == nullptr) return nullptr;
  i_lock_task(daviri_flame_lock);
  daviri_flame* at = frame == nullptr ? daviri_flame_list : nullptr;
  // The given pointer is only compared with list entries, not followed, until it is found. If the
  // frame has left the list, the answer is null and the caller's walk ends early.
  if (frame != nullptr) {
    // The given frame may have been freed meanwhile: find it first.
    for (daviri_flame* f = daviri_flame_list; f != nullptr; f = f->next)
      if (f == frame) {
        at = f->next;
        break;
      }
  }
  while (at != nullptr && (at->status & mask) == 0) at = at->next;
  i_unlock_task(daviri_flame_lock, "wf_next_qf");
  return at;
}

// With hold set, fn runs under daviri_flame_lock and the list cannot change between calls. Without
// it, fn runs with the list lock free, and the walk stops early if fn's frame is gone by the next
// step. Positive results are dropped in both cases.
int wf_apply_all_qf(int (*fn)(daviri_flame*, void*), void* data, std::int32_t mask, int hold) {
  if (hold != 0) {
    i_lock_task(daviri_flame_lock);
    int result = 0;
    for (daviri_flame* f = daviri_flame_list; f != nullptr && result >= 0; f = f->next)
      if ((f->status & mask) != 0) result = fn(f, data);
    i_unlock_task(daviri_flame_lock, "wf_apply_all_qf");
    return result < 0 ? result : 0;
  }
  for (daviri_flame* f = wf_next_qf(nullptr, mask); f != nullptr; f = wf_next_qf(f, mask)) {
    const int result = fn(f, data);
    if (result < 0) return result;
  }
  return 0;
}

// ---- Deferred events ----

namespace {

struct event_record {
  int kind;
  flame_event_fn callback;
  std::intptr_t argument;
  daviri_flame* frame;
};

void run_event(std::intptr_t data) {
  auto* record = reinterpret_cast<event_record*>(data);
  record->callback(record->frame, record->kind, nullptr, record->argument);
  d_f_ree(record);
}

// The callback and its argument are copied when the event is posted, so a later change to the
// frame's fields does not alter an event already queued. The record belongs to run_event, which
// frees it after the call.
void post_event(daviri_flame* frame, int kind, flame_event_fn callback, std::intptr_t argument) {
  if (callback == nullptr) return;
  auto* record = static_cast<event_record*>(d_calloc(1, sizeof(event_record)));
  *record = {kind, callback, argument, frame};
  new_tick(&run_event, 0, reinterpret_cast<std::intptr_t>(record));
}

}  // namespace

void __call_flame_event(daviri_flame* frame, int kind) {
  post_event(frame, kind, frame->callback, frame->callback_argument);
}
void _call_flame_insert_event(daviri_flame* frame) { __call_flame_event(frame, 4); }
void call_flame_insert_event(daviri_flame* frame) {
  wf_lock(frame);
  _call_flame_insert_event(frame);
  wf_unlock(frame);
}
void _call_flame_change_base_event(daviri_flame* frame) { __call_flame_event(frame, 5); }
// Goes to the radar's own callback and argument, not to the frame's callback that the other events
// use.
void _call_re_base_lock(daviri_flame* frame) { post_event(frame, 6, frame->radar_event, frame->radar_argument); }

// ---- Zombie tick ----

namespace {

// Any lock held, task counted, exit flag set or layer still linked keeps the frame's memory in
// place. The caller holds daviri_flame_lock, as the _ch_locked checks expect.
bool frame_busy(const daviri_flame* f) {
  return _ch_locked(&f->ls_lock) || _ch_locked(&f->wf_lock) || _ch_locked(&f->indicate_lock) || f->ex != 0 ||
         f->load_tasks > 0 || f->ls_idle > 0 || f->ls_busy_tasks > 0 || f->exit_flag != 0 || f->layers != nullptr;
}

void free_frame(daviri_flame* f) {
  _free_wf_flags(f);
  _wf_purge_select(f);
  free_indicate(f->indicate_list);
  wf_free_globe_cache(f);
  if (f->dirty != nullptr) d_f_ree(f->dirty);
  if (f->colours != nullptr) d_f_ree(f->colours);
  d_f_ree(f);
}

}  // namespace

// Takes each closed frame through its last states: closed to zombie once its layers have been told
// to go, zombie to dead after the deadline. A zombie or dead frame is freed as soon as frame_busy
// answers false, so a quiet frame need not wait for the deadline, and a busy one outlasts it.
void qf_zonbie_tick(std::intptr_t) {
  i_lock_task(daviri_flame_lock);
  if (qf_zonbie_count == 0) {
    i_unlock_task(daviri_flame_lock, "qf_zonbie_tick");
    del_tick(&qf_zonbie_tick);
    return;
  }
  for (daviri_flame** link = &daviri_flame_list; *link != nullptr;) {
    daviri_flame* f = *link;
    if (f->status == kFrameClosed) {
      // A frame whose lock is held is left for a later tick instead of being waited for, as the
      // list lock is held here.
      if (_ch_locked(&f->wf_lock)) {
        link = &f->next;
        continue;
      }
      _ch_lock(&f->wf_lock, __FILE__, __LINE__);
      // The list lock is let go while the layers are freed. The frame cannot vanish meanwhile: its
      // status is still closed, which the freeing branch below does not accept.
      i_unlock_task(daviri_flame_lock, "qf_zonbie_tick");
      for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next)
        if ((layer->flags & kLayerRemoving) == 0) _xx_free_win_flame(f, layer, __FILE__, __LINE__);
      i_lock_task(daviri_flame_lock);
      f->callback = nullptr;
      f->callback_argument = 0;
      _ch_unlock(&f->wf_lock);
      f->status = kFrameZombie;
      f->zombie_deadline = frame_clock() + 120;
      // Taken afresh from the frame, because a new frame may have been linked at the head while
      // the list lock was free.
      link = &f->next;
      continue;
    }
    // The comparison is strict: a frame made a zombie at clock 1000 has deadline 1120 and turns
    // dead from 1121 on.
    if (f->status == kFrameZombie && f->zombie_deadline < frame_clock()) f->status = kFrameDead;
    if ((f->status == kFrameZombie || f->status == kFrameDead) && !frame_busy(f)) {
      *link = f->next;
      // The link already points to the successor, so the loop goes on without advancing it;
      // stepping through f->next after this call would read freed memory.
      free_frame(f);
      --qf_zonbie_count;
      continue;
    }
    link = &f->next;
  }
  // Read before the list lock is released, as the count is guarded by it.
  const bool again = qf_zonbie_count > 0;
  i_unlock_task(daviri_flame_lock, "qf_zonbie_tick");
  // Frames still busy are looked at again a second later.
  del_tick(&qf_zonbie_tick);
  if (again) new_tick(&qf_zonbie_tick, -1, 0);
}

// ---- Radar ----

namespace {
frame_radar_hooks radar_hooks;
}

// The hooks are copied, so the caller's struct need not outlive the call.
void set_frame_radar_hooks(const frame_radar_hooks& hooks) { radar_hooks = hooks; }
// The 1 says that a hook was called, not that the frame now has a radar; the three functions below
// test frame->radar for themselves and do nothing while it is null.
int attach_radar(daviri_flame* frame) {
  if (radar_hooks.attach == nullptr) return 0;
  radar_hooks.attach(frame);
  return 1;
}
void detach_radar(daviri_flame* frame) {
  if (radar_hooks.detach != nullptr && frame->radar != nullptr) radar_hooks.detach(frame);
}
void radar_status(daviri_flame* frame, int state) {
  if (radar_hooks.status != nullptr && frame->radar != nullptr) radar_hooks.status(frame, state);
}
void wake_window_management(daviri_flame* frame) {
  if (radar_hooks.wake_window != nullptr && frame->radar != nullptr) radar_hooks.wake_window(frame);
}
