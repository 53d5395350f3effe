// The insert stage: one worker per radar classifies the waiting resources
// by the state of their route from the view's base, prepares routes that
// are missing and inserts ready resources into the frame. The first
// resource inserted while the radar has no base makes its coordinate
// system the base.
#include "viewer/radar/beam/beam.h"

#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "viewer/radar/crd_ring.h"
#include "viewer/radar/lump/lump_retrieval.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/radar/status/insert_item.h"
#include "viewer/radar/status/loading_status.h"
#include "viewer/resource/routing/routing.h"

#include <cstring>

namespace {

beam_base_hooks base_hooks;

// Seconds between passes while nothing can be done, and between looks
// for a ready resource without a route.
constexpr int kInsertSleepSec = 3;
constexpr int kNoRouteLookSec = 1;
// Items the routing check looks at per pass.
constexpr int kInsertCheckBudget = 0x7FFFFFFF;

enum : int { kClassUnknown = 0, kClassResolving = 1, kClassNotLoaded = 2, kClassReady = 4, kClassNoRoute = 5 };

resource_to_insert* take_class(radar* r, cr_work* work, int k) {
  std::memset(work->accept, 0, sizeof work->accept);
  work->accept[k] = 1;
  work->budget = kInsertCheckBudget;
  auto* item = reinterpret_cast<resource_to_insert*>(delete_queue(&r->insert_queue, &check_routing, work, 0));
  std::memset(work->accept, 0, sizeof work->accept);
  return item;
}

// Puts an item back at the head (the queue serves the newest first); the
// sleep of the pass: none when it differs from the one put back last time.
int put_back(radar* r, resource_to_insert* item, queue_node** last_back) {
  const bool again = *last_back == &item->node;
  *last_back = &item->node;
  item->data->requeued = true;
  insert_queue(&r->insert_queue, &item->node, kInsertAlways);
  return again ? kInsertSleepSec : 0;
}

void insert_resource(radar* r, int session, resource_to_insert* item) {
  resource_to_insert_data* d = item->data;
  wlock_base_url(r, "beam_insert_task");
  if (!r->base_url) {
    bool went = true;
    if (base_hooks.goto_base != nullptr) went = base_hooks.goto_base(r, session, d->crd_url.c_str()) == 0;
    if (went) {
      i_lock_task(radar_lock);
      _set_base_url(r, d->crd_url.c_str());
      if (base_hooks.win_rect != nullptr) {
        float rect[4] = {0, 0, 0, 0};
        const float reso = base_hooks.win_rect(r, rect);
        r->win_reso = r->first_reso = reso;
        for (int k = 0; k < 4; ++k) r->win_rect[k] = r->first_rect[k] = rect[k];
      }
      i_unlock_task(radar_lock, "beam_insert_task");
    }
  }
  unlock_base_url(r);
  rc_task_lock(r, kTaskInsert);
  _insert_radar_url(r, d->qt_id, session, d->crd_url.c_str(), d->object_url.c_str());
  rc_task_unlock(r, kTaskInsert);
  wakeup_win_manage(r);
  free_resource_to_insert(&item->node);
  wakeup_retrieve_lump_task(r);
}

radar* radar_of_insert_queue(SYS_QUEUE* queue) {
  i_lock_task(radar_lock);
  radar* found = nullptr;
  for (radar* r = radar_cache_list; r != nullptr && found == nullptr; r = r->next)
    if (&r->insert_queue == queue) found = r;
  i_unlock_task(radar_lock, "beam_insert_task");
  return found;
}

void sleep_seconds(int seconds) {
  std::uint8_t channel = 0;
  i_lock_task(radar_lock);
  new_timeout(&channel, seconds);
  i_sleep_task(&channel, radar_lock);
  del_timeout(&channel);
}

}  // namespace

void set_beam_base_hooks(const beam_base_hooks& hooks) { base_hooks = hooks; }

int beam_insert_pass(radar* r, int session, queue_node** last_back) {
  i_lock_task(radar_lock);
  const bool detaching = (r->state & kRadarDetaching) != 0;
  i_unlock_task(radar_lock, "beam_insert_task");
  if (detaching) {
    while (queue_node* node = delete_queue(&r->insert_queue, nullptr, nullptr, 0)) free_resource_to_insert(node);
    return -1;
  }
  GcScope scope("beam_insert_task");
  cr_work work;
  reset_cr_work(r, &work);
  if (!work.base_url) {
    queue_node* node = delete_queue(&r->insert_queue, nullptr, nullptr, 0);
    if (node == nullptr) return -1;
    insert_resource(r, session, reinterpret_cast<resource_to_insert*>(node));
    return 0;
  }
  work.budget = kInsertCheckBudget;
  check_queue(&r->insert_queue, &check_routing, &work);
  i_lock_task(radar_lock);
  radar_indicate next = r->loading_counts;
  for (int k = 1; k <= 14; ++k) next.count[k] = work.counters[k];
  if (copy_ri(&r->loading_counts, &next) != 0) _call_indicate_event(r, 1);
  i_unlock_task(radar_lock, "beam_insert_task");
  if (work.checked == 0) return -1;
  int counts[kRouteClasses];
  std::memcpy(counts, work.class_count, sizeof counts);
  if (counts[kClassReady] > 0) {
    resource_to_insert* item = take_class(r, &work, kClassReady);
    if (item == nullptr) return kInsertSleepSec;
    insert_resource(r, session, item);
    return 0;
  }
  if (counts[kClassNotLoaded] > 0) {
    resource_to_insert* item = take_class(r, &work, kClassNotLoaded);
    if (item == nullptr) return kInsertSleepSec;
    return put_back(r, item, last_back);
  }
  if (counts[kClassUnknown] > 0) {
    resource_to_insert* item = take_class(r, &work, kClassUnknown);
    if (item == nullptr) return kInsertSleepSec;
    if (mpr* route = resolve_route(work.base_url->c_str(), item->data->crd_url.c_str(), 0);
        route != nullptr && route != route_unavailable())
      flush_route(route);
    return put_back(r, item, last_back);
  }
  if (counts[kClassNoRoute] > 0) {
    // A resource that can never be routed to the base is dropped once its
    // loads have settled; until then it is looked at again every second.
    resource_to_insert* item = take_class(r, &work, kClassNoRoute);
    if (item == nullptr) return kNoRouteLookSec;
    free_resource_to_insert(&item->node);
    return 0;
  }
  return kInsertSleepSec;
}

void beam_insert_task(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  radar* r = radar_of_insert_queue(queue);
  if (r != nullptr) {
    open_self_interpreter(Env0);
    int session = open_session(1);
    queue_node* last_back = nullptr;
    for (;;) {
      const int pause = beam_insert_pass(r, session, &last_back);
      if (pause < 0) break;
      if (pause > 0) sleep_seconds(pause);
    }
    close_session(session);
    close_self_interpreter();
  }
  release_qkey(queue, key);
  d_f_ree(key);
}
