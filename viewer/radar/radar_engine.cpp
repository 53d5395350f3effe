// The radar's life cycle: start-up, creation and attachment to a frame,
// the frame's events, the running state, the detach and the deferred free
// on a one-second tick once nothing works on the radar any more.
#include "viewer/radar/radar.h"
#include "viewer/radar/radar_internal.h"

#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "runtime/system/report.h"
#include "viewer/radar/beam/beam.h"
#include "viewer/radar/builtins/radar_builtins.h"
#include "viewer/radar/loading/loading.h"
#include "viewer/radar/lump/lump_retrieval.h"
#include "viewer/radar/window/window.h"
#include "viewer/radar/zoom/zoom.h"
#include "viewer/frame/frame.h"

// Carries a radar from creation to its final release and passes the frame's callbacks on to it.
// init_radar has to run first, since it creates the locks the other functions take. new_radar puts
// a record on radar_cache_list, radar_status makes it running and so able to be woken, and
// detach_radar merely marks it. radar_zonbie_tick then dismantles the marked radar on one pass and
// frees it on a later one, once it is idle. radar_lock guards the list, the states and the count
// of detaching radars.
SEM* radar_lock = nullptr;
SEM* query_lock = nullptr;
radar* radar_cache_list = nullptr;
std::int32_t radar_zonbie_count = 0;

namespace {

radar_task_hooks task_hooks;

// These adapters fit the frame's hook signatures to the radar functions; the last three rely on
// frame->radar, which attach_radar_record fills in.
void frame_attach(daviri_flame* frame) { attach_radar_record(frame); }
void frame_detach(daviri_flame* frame) { detach_radar(static_cast<radar*>(frame->radar)); }
void frame_status_hook(daviri_flame* frame, int state) { radar_status(static_cast<radar*>(frame->radar), state); }
void frame_wake(daviri_flame* frame) { wakeup_win_manage(static_cast<radar*>(frame->radar)); }

void setup_radar_queue(SYS_QUEUE* queue, SEM** lock) {
  *queue = SYS_QUEUE{};
  queue->lock = lock;
  queue->flags = kQueueLifo;
  queue->key_task_priority = 2;
  setup_queue(queue);
}

bool queue_idle(SYS_QUEUE* queue) { return queue->count == 0 && queue->keys == nullptr; }

bool counters_zero(const radar_indicate& counts) {
  for (std::int32_t c : counts.count)
    if (c != 0) return false;
  return true;
}

// Nothing of the radar is queued, held or running.
bool radar_idle(radar* r) {
  if (!counters_zero(r->loading_counts)) return false;
  // A wake flag still set stands for a request no task has taken up yet, so the radar must outlive
  // it.
  if ((r->flags & (kRadarWakeWindow | kRadarWakeLoading | kRadarWakeRoute)) != 0) return false;
  if (r->load_running || r->win_running || r->route_running || r->lump1_running || r->lump2_running) return false;
  if (r->win_tasks || r->load_tasks || r->route_tasks || r->lump_tasks) return false;
  if (!queue_idle(&r->beam_queue) || !queue_idle(&r->resource_queue) || !queue_idle(&r->insert_queue)) return false;
  // A node some task still builds or holds is in that task's hands.
  for (int i = 1; i < kCrdSlots; ++i)
    if (r->crd_ring[i].use != 0) return false;
  return true;
}

// First stage of the release: drops what can go at once and wakes the tasks waiting on the radar.
// The record itself stays until radar_idle holds, because tasks may still be using it.
void dismantle(radar* r) {
  _free_query_thread_list(r, r->qt_list, 0);
  r->qt_list = nullptr;
  _free_radar_crd_all(r, /*idle_only=*/true);
  r->indicate_fn = nullptr;
  r->indicate_arg = nullptr;
  wakeup_task(&r->win_tasks);
  wakeup_task(&r->load_tasks);
  wakeup_task(&r->route_tasks);
  wakeup_task(&r->lump_tasks);
  wakeup_task(&r->lump_wake);
  r->state = kRadarZombie;
}

// Second stage, for a radar that is idle and already off the list. The nodes are freed before the
// tables that hold them.
void free_radar(radar* r) {
  _free_query_thread_list(r, r->qt_list, 0);
  r->qt_list = nullptr;
  _free_radar_crd_all(r, /*idle_only=*/false);
  _free_radar_crd_tables(r);
  delete[] r->holds;
  delete r;
}

}  // namespace

void init_radar() {
  // The lock doubles as the mark that start-up has been done, so a second call changes nothing.
  if (radar_lock != nullptr) return;
  i_new_lock(&radar_lock, kLockNumberRadar);
  i_new_lock(&query_lock, kLockNumberQuery);
  frame_radar_hooks hooks;
  hooks.attach = &frame_attach;
  hooks.detach = &frame_detach;
  hooks.status = &frame_status_hook;
  hooks.wake_window = &frame_wake;
  // Installed after the locks exist, because the hooks take radar_lock.
  set_frame_radar_hooks(hooks);
  // Insertions and zooms wake the lump retrieval: its queues exist from
  // the start.
  init_radar_lump();
  init_radar_zoom();
  init_radar_loading();
  init_radar_window();
  init_radar_builtins();
}

void set_radar_task_hooks(const radar_task_hooks& hooks) { task_hooks = hooks; }
const radar_task_hooks& get_radar_task_hooks() { return task_hooks; }

radar* new_radar(daviri_flame* frame) {
  i_lock_task(radar_lock);
  radar* r = new radar;
  _new_radar_crd_tables(r);
  setup_radar_queue(&r->beam_queue, &queue_lock_for_gc);
  setup_radar_queue(&r->resource_queue, &queue_lock_for_gc);
  setup_radar_queue(&r->insert_queue, &queue_lock_high);
  setup_beam_queues(r);
  // Wake-ups are ignored in this state; they begin to work when radar_status sets kRadarRunning.
  r->state = kRadarNew;
  r->frame = frame;
  r->next = radar_cache_list;
  radar_cache_list = r;
  i_unlock_task(radar_lock, "new_radar");
  return r;
}

radar* attach_radar_record(daviri_flame* frame) {
  radar* r = new_radar(frame);
  frame->radar = r;
  frame->radar_event = &radar_event_func;
  frame->radar_argument = reinterpret_cast<std::intptr_t>(r);
  return r;
}

void radar_event_func(daviri_flame*, int event, void*, std::intptr_t radar_argument) {
  radar* r = reinterpret_cast<radar*>(radar_argument);
  // Event 6 is the only one accepted; anything else is treated as a fatal error.
  if (event != 6) er_panic("radar_event_func");
  i_lock_task(radar_lock);
  r->flags |= kRadarForcedPass;
  r->flags &= static_cast<std::uint8_t>(~kRadarCurrentLayer);
  _wakeup_win_manage(r);
  i_unlock_task(radar_lock, "radar_event_func");
}

void _wakeup_win_manage(radar* r) {
  // The request flag is for a task that exists to clear it; without the
  // window-management task nothing is recorded.
  if (r->state != kRadarRunning || task_hooks.wake_window == nullptr) return;
  // radar_idle refuses a radar with this flag set, so setting it with no task to clear it would
  // keep a detached radar from ever being freed.
  r->flags |= kRadarWakeWindow;
  task_hooks.wake_window(r);
  wakeup_task(&r->win_tasks);
}

void wakeup_win_manage(radar* r) {
  i_lock_task(radar_lock);
  _wakeup_win_manage(r);
  i_unlock_task(radar_lock, "wakeup_win_manage");
}

void _wakeup_loading_task(radar* r) {
  if (r->state != kRadarRunning || task_hooks.wake_loading == nullptr) return;
  r->flags |= kRadarWakeLoading;
  task_hooks.wake_loading(r);
  wakeup_task(&r->load_tasks);
}

void radar_status(radar* r, std::int32_t state) {
  i_lock_task(radar_lock);
  // Set before the wake-ups, since both test the state: a change to running wakes both tasks, any
  // other state wakes neither.
  r->state = state;
  _wakeup_win_manage(r);
  _wakeup_loading_task(r);
  i_unlock_task(radar_lock, "radar_status");
}

void detach_radar(radar* r) {
  i_lock_task(radar_lock);
  // Covers the zombie state as well, so a repeated detach is ignored and each radar is counted
  // once. The tick is created only when the count leaves 0.
  if ((r->state & kRadarDetaching) == 0) {
    r->state = kRadarDetach;
    if (radar_zonbie_count++ == 0) new_tick(&radar_zonbie_tick, 1, 0);
  }
  i_unlock_task(radar_lock, "detach_radar");
}

void radar_zonbie_tick(std::intptr_t) {
  i_lock_task(radar_lock);
  if (radar_zonbie_count == 0) {
    change_tick(0);
    i_unlock_task(radar_lock, "radar_zonbie_tick");
    return;
  }
  // link is the address of the pointer to the current radar, so an entry can be removed without
  // tracking its predecessor. A radar dismantled here becomes a zombie and is looked at again on
  // the next tick at the earliest.
  for (radar** link = &radar_cache_list; *link != nullptr;) {
    radar* r = *link;
    if (r->state == kRadarDetach) {
      dismantle(r);
    } else if (r->state == kRadarZombie && radar_idle(r)) {
      // Empty queues leave the queue registry; all three are empty here.
      release_queue(&r->beam_queue);
      release_queue(&r->resource_queue);
      release_queue(&r->insert_queue);
      *link = r->next;
      free_radar(r);
      --radar_zonbie_count;
      // link already leads to the successor, and r is gone, so the advance below must be skipped.
      continue;
    }
    link = &r->next;
  }
  if (radar_zonbie_count == 0) change_tick(0);
  i_unlock_task(radar_lock, "radar_zonbie_tick");
}

int radar_count() {
  i_lock_task(radar_lock);
  int n = 0;
  for (radar* r = radar_cache_list; r != nullptr; r = r->next) ++n;
  i_unlock_task(radar_lock, "radar_count");
  return n;
}

// ---- Rings ----

void _insert_radar_crd_ring(radar* r, radar_crd* node) {
  // Inserts at the front. The old first node's prev must be set before sentinel->next is
  // overwritten; in an empty ring that old first node is the sentinel itself.
  radar_crd* sentinel = &r->crd_ring[0];
  node->next = sentinel->next;
  node->prev = sentinel;
  sentinel->next->prev = node;
  sentinel->next = node;
}

void _delete_radar_crd_ring(radar_crd* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  // A node outside the ring has null links, so it must not be removed twice.
  node->next = node->prev = nullptr;
}

void _insert_radar_mtx_ring(radar* r, radar_matrix* matrix) {
  mtx_ring_link* head = &r->mtx_ring;
  matrix->next = head->next;
  matrix->prev = head;
  head->next->prev = matrix;
  head->next = matrix;
}

void _delete_radar_mtx_ring(radar_matrix* matrix) {
  matrix->prev->next = matrix->next;
  matrix->next->prev = matrix->prev;
  // Linked to itself, as when newly made, so removing a matrix that is in no ring changes nothing.
  matrix->next = matrix->prev = matrix;
}

void dump_radar_crd_list(radar* r) {
  radar_crd* sentinel = &r->crd_ring[0];
  // Starts with the node inserted last and ends on returning to the sentinel, which is not
  // printed.
  for (radar_crd* n = sentinel->next; n != sentinel; n = n->next) {
    if (n->crd_url)
      log_printf(LOG_DEBUG, LOG_QZ, nullptr, "(%s) %i\n", radar_bytes(*n->crd_url).c_str(), n->use);
    else
      log_printf(LOG_DEBUG, LOG_QZ, nullptr, "(NONE) %i\n", n->use);
  }
}
