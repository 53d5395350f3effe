// The window-management task: per running radar, after each change of
// the view (or a forced request) it runs one base-map choice and carries
// out the base change it asks for, then wakes the loading task and, after
// a base change, the min-route task. remake_cache moves the radar's
// coordinate-system nodes into the coordinates of the new base.
#include "viewer/radar/window/window.h"

#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "runtime/system/report.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/gesture/lookups.h"
#include "viewer/frame/layer.h"
#include "viewer/radar/crd_ring.h"
#include "viewer/radar/loading/min_route.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/radar/radar_matrix.h"
#include "viewer/radar/zoom/zoom.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/routing/routing.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::uint8_t kViewChanged = 0x80;

// What the frame says of the view; read without radar_lock.
struct view_read {
  bool has_base = false;
  bool moved = false;
  float x = -1.0f;
  float rect[4] = {0, 0, 0, 0};
};

view_read read_view(daviri_flame* frame, bool take_moved) {
  view_read v;
  wf_lock(frame);
  if (!frame_closing(frame) && frame->base != nullptr) {
    v.has_base = true;
    if (take_moved && (frame->moved & kViewChanged) != 0) {
      frame->moved &= static_cast<std::uint8_t>(~kViewChanged);
      v.moved = true;
    }
    v.x = _get_win_rect(frame, v.rect);
  }
  wf_unlock(frame);
  return v;
}


void carry_out(radar* r, int session, std::int32_t g, std::int32_t new_base) {
  // The remake is only tried: a pass that finds another kind busy leaves
  // the base change to the next pass.
  i_lock_task(radar_lock);
  if (_rc_task_lock_check(r, kTaskRemake) != 0) {
    i_unlock_task(radar_lock, "win_manage_task");
    return;
  }
  _rc_task_lock(r, kTaskRemake);
  const std::uint8_t flags = r->flags;
  const std::optional<radar_text> base_before = r->base_url;
  i_unlock_task(radar_lock, "win_manage_task");
  int remade = 0;
  if (g != 0)
    remade = remake_cache(r, session, kRemakeDelete, g, new_base);
  else if ((flags & kRadarCurrentLayer) == 0 || (flags & kRadarLayersChanged) != 0)
    remade = remake_cache(r, session, kRemakeBase, 0, new_base);
  i_lock_task(radar_lock);
  _rc_task_unlock(r, kTaskRemake);
  if (remade == 1) {
    r->flags |= kRadarRerunRoute;
    _wakeup_min_route_task(r);
    // The view the pass worked on is in the old base's coordinates, and
    // the frame does not count a base change as a move: without a pass of
    // its own the loading task would keep that view and never load the
    // new base's data.
    if (r->base_url != base_before) r->flags |= kRadarForcedPass;
  }
  i_unlock_task(radar_lock, "win_manage_task");
}

void win_manage_task(void* argument) {
  auto* r = static_cast<radar*>(argument);
  log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "---------------- W WIN_MANAGE\n");
  i_lock_task(radar_lock);
  ++r->win_running;
  i_unlock_task(radar_lock, "win_manage_task");
  open_self_interpreter(Env0);
  int session = open_session(1);
  i_lock_task(radar_lock);
  for (;;) {
    bool work = false;
    view_read v;
    if (r->frame != nullptr && (r->state & kRadarDetaching) == 0) {
      const bool forced = (r->flags & kRadarForcedPass) != 0;
      i_unlock_task(radar_lock, "win_manage_task");
      v = read_view(r->frame, !forced);
      i_lock_task(radar_lock);
      if (v.has_base) {
        if ((r->flags & kRadarForcedPass) != 0) {
          r->flags &= static_cast<std::uint8_t>(~kRadarForcedPass);
          work = true;
        } else if (v.moved) {
          r->flags &= static_cast<std::uint8_t>(~kRadarCurrentLayer);
          work = true;
        }
      }
    }
    if (work) {
      _rc_task_lock(r, kTaskWindow);
      r->flags &= static_cast<std::uint8_t>(~kRadarLayersChanged);
      i_unlock_task(radar_lock, "win_manage_task");
      std::int32_t new_base = 0;
      const std::int32_t g = win_manage_view(r, &new_base, session, v.x, v.rect);
      rc_task_unlock(r, kTaskWindow);
      carry_out(r, session, g, new_base);
      i_lock_task(radar_lock);
      _wakeup_loading_task(r);
      continue;
    }
    // Idle: the task ends after kWindowIdleSec without a request.
    new_timeout(&r->win_tasks, kWindowIdleSec);
    --r->win_running;
    i_sleep_task(&r->win_tasks, radar_lock);
    i_lock_task(radar_lock);
    ++r->win_running;
    del_timeout(&r->win_tasks);
    if ((r->flags & kRadarWakeWindow) != 0 && (r->state & kRadarDetaching) == 0) {
      r->flags &= static_cast<std::uint8_t>(~kRadarWakeWindow);
      continue;
    }
    break;
  }
  r->flags &= static_cast<std::uint8_t>(~kRadarWakeWindow);
  --r->win_tasks;
  --r->win_running;
  wakeup_task(&r->win_tasks);
  i_unlock_task(radar_lock, "win_manage_task");
  close_session(session);
  close_self_interpreter();
}

// The engine's wake-up (radar_lock held, the radar running).
void wake_window(radar* r) {
  if (r->win_tasks == 0) {
    r->win_tasks = 1;
    create_task(&win_manage_task, r, 3, "win_manage_task");
  }
}

void bbox_of_points(const qz_point* p, float* box) {
  box[0] = box[2] = p[0].x;
  box[1] = box[3] = p[0].y;
  for (int k = 1; k < kCrdPoints; ++k) {
    box[0] = std::min(box[0], p[k].x);
    box[1] = std::min(box[1], p[k].y);
    box[2] = std::max(box[2], p[k].x);
    box[3] = std::max(box[3], p[k].y);
  }
}

// Converts the table entries in use (resolution not -1) through the chain.
void convert_tables(radar* r, mh* chain) {
  if (chain == nullptr) return;
  std::vector<qz_point> points;
  std::vector<float> resos;
  std::vector<int> at;
  const int total = kCrdSlots * kCrdPoints;
  for (int i = 0; i < total; ++i)
    if (r->crd_resos[i] != -1.0f) {
      points.push_back(r->crd_points[i]);
      resos.push_back(r->crd_resos[i]);
      at.push_back(i);
    }
  if (points.empty()) return;
  map_from_flame(chain, points.data(), resos.data(), static_cast<int>(points.size()));
  for (std::size_t k = 0; k < at.size(); ++k) {
    r->crd_points[at[k]] = points[k];
    r->crd_resos[at[k]] = resos[k];
  }
}

// Moves every node of the ring from the old base into the new one through
// the chain, re-filed under the query threads that held it (radar_lock
// held).
void _move_nodes(radar* r, mh* chain) {
  radar_crd* sentinel = &r->crd_ring[0];
  for (int i = 1; i < kCrdSlots; ++i) {
    std::free(r->crd_ring[i].qt_ids);
    r->crd_ring[i].qt_ids = nullptr;
  }
  for (radar_crd* n = sentinel->next; n != sentinel; n = n->next) {
    for (mtx_link* link = n->mtx_links; link != nullptr; link = link->next_in_node)
      if (link->matrix->owner != nullptr && link->matrix->owner->thread != nullptr)
        n->qt_ids = insert_q_thread_id(n->qt_ids, link->matrix->owner->thread->id);
    if (n->mtx_links != nullptr && n->limit_reso != 0) crd_resos_of(r, n)[7] = n->limit_reso;
  }
  _free_radar_matrix_all(r);
  convert_tables(r, chain);
  for (radar_crd* n = sentinel->next; n != sentinel; n = n->next) {
    const float* resos = crd_resos_of(r, n);
    if (resos[0] != -1.0f) {
      n->reso = resos[0];
      bbox_of_points(crd_points_of(r, n), n->bbox);
    }
    if (n->limit_reso != 0) n->limit_reso = resos[7];
    // The node's geometry is stale now: the min-route task rebuilds it.
    n->base_url.reset();
    for (std::int32_t* id = n->qt_ids; id != nullptr && *id != 0; ++id) insert_radar_matrix(r, *id, n, 0);
  }
}

// The frame has no layer left: the radar forgets its base and its nodes.
// A node some task still holds is not freed under it: it loses its
// geometry and goes once idle (the min-route task discards such nodes).
void _forget_base(radar* r) {
  _set_base_url(r, nullptr);
  _free_radar_matrix_all(r);
  _free_radar_crd_all(r, /*idle_only=*/true);
  radar_crd* sentinel = &r->crd_ring[0];
  for (radar_crd* n = sentinel->next; n != sentinel; n = n->next) {
    _delete_node_from_crd(n);
    n->reso = 0;
    n->base_url.reset();
  }
}

}  // namespace

std::int32_t win_manage_view(radar* r, std::int32_t* new_base, int session, float x, const float* view) {
  *new_base = 0;
  // A view without area, or one that cannot be mapped into the base (a
  // resolution of -1), gives no choice: the radar matrices refuse it, and
  // the loading task keeps the last view that could be.
  if (!(x > 0) || view[0] == view[2] || view[1] == view[3]) return 0;
  return win_manage(r, new_base, session, x, view);
}

void init_radar_window() {
  radar_task_hooks hooks = get_radar_task_hooks();
  hooks.wake_window = &wake_window;
  set_radar_task_hooks(hooks);
}

void re_lock_base(radar* r) {
  i_lock_task(radar_lock);
  r->flags &= static_cast<std::uint8_t>(~kRadarCurrentLayer);
  r->flags |= kRadarForcedPass;
  _wakeup_win_manage(r);
  i_unlock_task(radar_lock, "re_lock_base");
}

int remake_cache(radar* r, int session, int kind, std::int32_t layer, std::int32_t target) {
  if (kind != kRemakeBase && kind != kRemakeDelete) er_panic("remake_cache");
  daviri_flame* frame = r->frame;
  if (frame == nullptr) return 0;
  const std::int32_t before = wf_get_current(frame);
  if (target != 0 || layer != 0) {
    if (target != 0)
      wf_set_current_target(frame, target);
    else
      wf_set_current_now(frame, layer);
    i_lock_task(radar_lock);
    r->flags |= kRadarCurrentLayer;
    i_unlock_task(radar_lock, "remake_cache");
  }
  if (kind == kRemakeBase) {
    if (target != 0 && target == before) return 0;
  } else {
    i_lock_task(radar_lock);
    const bool hold = r->hold != 0;
    i_unlock_task(radar_lock, "remake_cache");
    if (hold || wf_check_last(frame, layer)) return 0;
    free_win_flame(frame, layer);
    wf_wait_stable(frame);
  }
  const std::int32_t now = wf_get_current(frame);
  resource_entry* res = now != 0 ? wf_get_resource(frame, now) : nullptr;
  wlock_base_url(r, "remake_cache");
  if (res != nullptr) {
    const l_char* text = get_url_str2(&res->entry_url);
    const radar_text u = text != nullptr ? radar_text(text) : radar_text();
    i_lock_task(radar_lock);
    const std::optional<radar_text> b = r->base_url;
    i_unlock_task(radar_lock, "remake_cache");
    if (!b) {
      i_lock_task(radar_lock);
      _free_radar_matrix_all(r);
      _set_base_url(r, u.c_str());
      i_unlock_task(radar_lock, "remake_cache");
    } else if (*b != u) {
      mpr* route = resolve_route(b->c_str(), u.c_str(), 5);
      mh* chain = mh_unavailable();
      if (route != nullptr && route != route_unavailable()) chain = get_mh_from_route(session, b->c_str(), route);
      if (chain != mh_unavailable()) {
        log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "remake_cache %s -> %s\n", radar_bytes(*b).c_str(),
                   radar_bytes(u).c_str());
        i_lock_task(radar_lock);
        _move_nodes(r, chain);
        _set_base_url(r, u.c_str());
        i_unlock_task(radar_lock, "remake_cache");
        if (chain != nullptr) free_mh(chain);
      }
      if (route != nullptr && route != route_unavailable()) flush_route(route);
    }
  } else {
    i_lock_task(radar_lock);
    _forget_base(r);
    i_unlock_task(radar_lock, "remake_cache");
  }
  unlock_base_url(r);
  return 1;
}
