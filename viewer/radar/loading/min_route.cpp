// The min-route task: after the base map changed it rebuilds the frame's
// layer mappings and then, one node every 2 seconds, the geometry of each
// coordinate-system node made for an older base.
#include "viewer/radar/loading/min_route.h"

#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/report.h"
#include "viewer/frame/gesture/lookups.h"
#include "viewer/radar/crd_ring.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/radar/radar_matrix.h"
#include "viewer/resource/routing/routing.h"

#include <vector>

namespace {

// Brings what was computed for an earlier base map up to date in small steps. A cycle first lets
// the frame redo its mappings if asked to, then alternates between resolving a route ahead of time
// and rebuilding one idle node, with a pause after each rebuild, until no node needs it. A change
// of base during any of this sets the rerun flag again, and the cycle goes back to the mappings.
// The flags and the ring are used under radar_lock, which is given up around routing, geometry and
// pauses. After a cycle the task lingers for a short time in case it is woken again.
constexpr int kRouteIdleSec = 5;
constexpr int kRebuildPauseSec = 2;

// Must be entered without radar_lock and returns without it, since the sleep gives it up. The
// channel is a local variable whose address no other task waits on or wakes, so the timeout ends
// the sleep; it has to be deleted before the variable goes away.
void sleep_unlocked(int seconds) {
  std::uint8_t channel = 0;
  i_lock_task(radar_lock);
  new_timeout(&channel, seconds);
  i_sleep_task(&channel, radar_lock);
  del_timeout(&channel);
}

// Nodes in use or under construction are passed over, and so is a node with resolution 0, which
// min_route_radar discards instead of rebuilding.
bool stale(const radar* r, const radar_crd* node) {
  return node->use == 0 && node->reso != 0 && (!node->base_url || node->base_url != r->base_url);
}

// The order matters: _free_radar_crd panics while matrix links remain.
void discard(radar* r, radar_crd* node) {
  _delete_node_from_crd(node);
  _free_radar_crd(r, node);
}

void min_route_task(void* argument) {
  auto* r = static_cast<radar*>(argument);
  open_self_interpreter(Env0);
  int session = open_session(1);
  i_lock_task(radar_lock);
  ++r->route_running;
  for (;;) {
    // The request that started this cycle is served by it.
    r->flags &= static_cast<std::uint8_t>(~kRadarWakeRoute);
    int mapping = 0;
    bool remap = true;  // the cycle starts by looking at flag 0x02
    for (;;) {
      if (remap && ((r->flags & kRadarRerunRoute) != 0 || mapping != 0)) {
        // Cleared before the lock is given up, so that a base change during the mapping run shows
        // up in the test below.
        r->flags &= static_cast<std::uint8_t>(~kRadarRerunRoute);
        i_unlock_task(radar_lock, "min_route_task");
        mapping = r->frame != nullptr ? min_route_wf(r->frame, session) : 0;
        log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "min_ret = %i\n", mapping);
        i_lock_task(radar_lock);
      }
      remap = false;
      if ((r->flags & kRadarRerunRoute) != 0 || (r->state & kRadarDetaching) != 0) {
        if ((r->state & kRadarDetaching) != 0) break;
        remap = true;
        continue;
      }
      i_unlock_task(radar_lock, "min_route_task");
      // Runs before the rebuild and without the task lock, so the possibly slow route search does
      // not happen under it.
      min_route_radar_pre_handle(r);
      rc_task_lock(r, kTaskMinRoute);
      const int rebuilt = min_route_radar(r, session);
      rc_task_unlock(r, kTaskMinRoute);
      i_lock_task(radar_lock);
      if ((r->flags & kRadarRerunRoute) != 0) {
        remap = true;
        continue;
      }
      if (rebuilt == 0) break;
      i_unlock_task(radar_lock, "min_route_task");
      sleep_unlocked(kRebuildPauseSec);
      i_lock_task(radar_lock);
      // A nonzero result of the mapping run makes the next round run it again even if the flag is
      // clear.
      if (mapping != 0) remap = true;
    }
    new_timeout(&r->route_tasks, kRouteIdleSec);
    --r->route_running;
    i_sleep_task(&r->route_tasks, radar_lock);
    i_lock_task(radar_lock);
    ++r->route_running;
    del_timeout(&r->route_tasks);
    // Only the wake flag starts another cycle; a timeout leaves it clear and ends the task.
    if ((r->flags & kRadarWakeRoute) == 0 || (r->state & kRadarDetaching) != 0) break;
  }
  r->flags &= static_cast<std::uint8_t>(~kRadarWakeRoute);
  --r->route_tasks;
  --r->route_running;
  wakeup_task(&r->route_tasks);
  i_unlock_task(radar_lock, "min_route_task");
  close_session(session);
  close_self_interpreter();
}

}  // namespace

void _wakeup_min_route_task(radar* r) {
  if (r->state != kRadarRunning) return;
  if (r->route_tasks == 0) {
    r->route_tasks = 1;
    create_task(&min_route_task, r, 3, "min_route_task");
  }
  // The flag and the wake-up belong together: a sleeping task that is woken without the flag would
  // end instead of starting a cycle.
  r->flags |= kRadarWakeRoute;
  wakeup_task(&r->route_tasks);
}

void wakeup_min_route_task(radar* r) {
  i_lock_task(radar_lock);
  _wakeup_min_route_task(r);
  i_unlock_task(radar_lock, "wakeup_min_route_task");
}

int min_route_radar_pre_handle(radar* r) {
  i_lock_task(radar_lock);
  _rlock_base_url(r);
  radar_crd* sentinel = &r->crd_ring[0];
  radar_crd* found = nullptr;
  for (radar_crd* n = sentinel->next; n != sentinel && found == nullptr; n = n->next)
    if (stale(r, n) && n->crd_url) found = n;
  if (found == nullptr || !r->base_url) {
    _unlock_base_url(r);
    i_unlock_task(radar_lock, "min_route_radar_pre_handle");
    return 0;
  }
  // Both strings are copied because the node may be recycled and the base replaced once the locks
  // are gone.
  const radar_text base = *r->base_url, crd = *found->crd_url;
  _unlock_base_url(r);
  i_unlock_task(radar_lock, "min_route_radar_pre_handle");
  // The route is not used here, so its reference is given back at once; null and the unavailable
  // marker are not references to give back.
  if (mpr* route = resolve_route(base.c_str(), crd.c_str(), 3); route != nullptr && route != route_unavailable())
    flush_route(route);
  return 1;
}

int min_route_radar(radar* r, int session) {
  i_lock_task(radar_lock);
  // Held until the end, also while radar_lock is given up, so the base stays the same for the
  // geometry and the filing.
  _rlock_base_url(r);
  radar_crd* sentinel = &r->crd_ring[0];
  int result = 0;
  for (radar_crd* n = sentinel->next; n != sentinel && result == 0;) {
    radar_crd* next = n->next;
    if (n->use != 0) {
      n = next;
      continue;
    }
    if (n->reso == 0) {
      discard(r, n);
      n = next;
      continue;
    }
    // Claims the node: at -1 it is neither recycled nor returned by a search, which set_ptr_list
    // relies on while the lock is open.
    n->use = -1;
    if (n->base_url && n->base_url == r->base_url) {
      _flush_radar_crd(n);
      n = next;
      continue;
    }
    if (!r->base_url) {
      _flush_radar_crd(n);
      n = next;
      continue;
    }
    i_unlock_task(radar_lock, "min_route_radar");
    const int geometry = set_ptr_list(r, session, n);
    i_lock_task(radar_lock);
    // The ring may have been relinked while the lock was open, so the successor read earlier is
    // out of date.
    next = n->next;
    if (geometry < 0) {
      n->use = 0;
      discard(r, n);
      n = next;
      continue;
    }
    // The node's cells forget what was loaded for it; it is filed again
    // under each thread that held it, at its new place.
    std::vector<radar_qt*> owners;
    // The owners are gathered before the links are removed, because the links are the only way to
    // them. A thread may hold the node in several cells but must file it once.
    for (mtx_link* link = n->mtx_links; link != nullptr; link = link->next_in_node) {
      radar_qt* owner = link->matrix->owner;
      bool known = false;
      for (radar_qt* o : owners) known = known || o == owner;
      if (!known && owner != nullptr) owners.push_back(owner);
    }
    _delete_node_from_crd(n);
    for (radar_qt* owner : owners) _file_radar_node(r, owner, n, n->bbox, n->reso);
    _flush_radar_crd(n);
    // Ends the loop, so five outdated nodes take five calls. Discarded nodes do not count, and the
    // walk goes on past them.
    result = 1;
  }
  _unlock_base_url(r);
  i_unlock_task(radar_lock, "min_route_radar");
  return result;
}
