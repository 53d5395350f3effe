// Zooming a radar's frame to a rectangle of a resource: at once when the
// resource is of the base, through the route to the base otherwise, and
// by making the resource the new base (dropping the query threads) when
// no route reaches the base.
#include "viewer/radar/zoom/zoom.h"

#include "builtins/session/session_switch.h"
#include "runtime/system/report.h"
#include "runtime/url/url.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/gesture/gestures.h"
#include "viewer/radar/crd_ring.h"
#include "viewer/radar/lump/lump_retrieval.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/routing/routing.h"

#include <algorithm>

namespace {

// The resolution at which the rectangle fits the frame, no coarser than
// the resource can be shown.
float fitted_reso(daviri_flame* frame, const resource_entry* resource, const float* rect, float* centre) {
  float reso = 0;
  get_center_reso(frame->width, frame->height, centre, &reso, rect);
  if (resource->visible_low > reso) reso = 1.1f * resource->visible_low;
  return reso;
}

// Steps 1 and 2: a zoom within the current base. False when the base is
// another one that no route reaches.
bool zoom_in_base(int session, radar* r, resource_entry* resource, const radar_text& url, float* rect, float angle) {
  daviri_flame* frame = r->frame;
  if (!r->base_url) return false;
  float centre[2];
  if (*r->base_url == url) {
    const float reso = fitted_reso(frame, resource, rect, centre);
    i_lock_task(radar_lock);
    if (r->win_reso == 0) r->win_reso = reso;
    i_unlock_task(radar_lock, "rc_zoom");
    wf_goto_point(frame, url.c_str(), centre[0], centre[1], angle, reso);
    wakeup_win_manage(r);
    log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "GET CENTER RESO1 %f - %s\n", static_cast<double>(reso),
               radar_bytes(url).c_str());
    return true;
  }
  adjust_rect_by_reso(frame->width, frame->height, rect, resource->visible_low, 0);
  const radar_text base = *r->base_url;
  mpr* route = resolve_route(url.c_str(), base.c_str(), 5);
  if (route == nullptr || route == route_unavailable()) return false;
  mh* chain = get_mh_from_route(session, url.c_str(), route);
  flush_route(route);
  if (chain == mh_unavailable()) return false;
  qz_point corners[4] = {{rect[0], rect[1]}, {rect[2], rect[3]}, {rect[0], rect[3]}, {rect[2], rect[1]}};
  float weights[4] = {1, 1, 1, 1};
  if (chain != nullptr) {
    map_from_flame(chain, corners, weights, 4);
    free_mh(chain);
  }
  float box[4] = {corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const qz_point& p : corners) {
    box[0] = std::min(box[0], p.x);
    box[1] = std::min(box[1], p.y);
    box[2] = std::max(box[2], p.x);
    box[3] = std::max(box[3], p.y);
  }
  float reso = 0;
  get_center_reso(frame->width, frame->height, centre, &reso, box);
  log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "GET CENTER RESO2-1 %f - %s\n", static_cast<double>(reso),
             radar_bytes(base).c_str());
  i_lock_task(radar_lock);
  if (r->win_reso == 0) r->win_reso = reso;
  i_unlock_task(radar_lock, "rc_zoom");
  log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "GET CENTER RESO2-2 %f - %s\n", static_cast<double>(reso),
             radar_bytes(base).c_str());
  wf_goto_point(frame, base.c_str(), centre[0], centre[1], angle, reso);
  wakeup_win_manage(r);
  return true;
}

}  // namespace

int rc_zoom(int session, radar* r, resource_entry* resource, float x0, float y0, float x1, float y1, float angle) {
  if (r == nullptr || r->frame == nullptr || resource == nullptr) return 0;
  const bool own_session = session <= 0;
  if (own_session) session = open_session(1);
  const l_char* text = get_url_str2(&resource->entry_url);
  const radar_text url = text != nullptr ? radar_text(text) : radar_text();
  float rect[4] = {x0, y0, x1, y1};
  rlock_base_url(r, "rc_zoom");
  if (!zoom_in_base(session, r, resource, url, rect, angle)) {
    // The base changes: the read lock is given up for the write lock, and
    // the base looked at again, since another task may have changed it
    // while no lock was held.
    unlock_base_url(r);
    wlock_base_url(r, "rc_zoom");
    if (!zoom_in_base(session, r, resource, url, rect, angle)) {
      float centre[2];
      const float reso = fitted_reso(r->frame, resource, rect, centre);
      i_lock_task(radar_lock);
      const bool had_threads = r->qt_list != nullptr;
      _free_query_thread_list(r, r->qt_list, 0);
      r->qt_list = nullptr;
      _set_base_url(r, url.c_str());
      if (r->win_reso == 0) r->win_reso = reso;
      log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "GET CENTER RESO3 %f - %s\n", static_cast<double>(reso),
                 radar_bytes(url).c_str());
      if (had_threads) {
        // Listeners learn that every thread went.
        query_thread gone;
        gone.id = -1;
        _call_condition_event(r, &gone);
      }
      i_unlock_task(radar_lock, "rc_zoom");
      wf_goto_point(r->frame, url.c_str(), centre[0], centre[1], angle, reso);
      // The write lock goes before the query mode is waited for: a loading
      // pass that holds the loading mode may be asking for the read lock.
      unlock_base_url(r);
      set_q_mode(r);
      query_trigger2(r);
      reset_q_mode(r);
      wakeup_win_manage(r);
      if (own_session) close_session(session);
      return 0;
    }
  }
  unlock_base_url(r);
  if (own_session) close_session(session);
  return 0;
}

int rc_warp(radar* r, int kind, const float* rect, const float* point, float resolution, float angle,
            const l_char* url) {
  if (r == nullptr || r->frame == nullptr || url == nullptr) return -1;
  int session = open_session(1);
  int result = -1;
  if ((kind == 1 && rect == nullptr) || (kind == 2 && point == nullptr)) return -1;
  if (kind == 1) {
    url_t parsed{};
    resource_entry* resource = nullptr;
    if (get_url2(&parsed, url) == 0) resource = load_resource(session, &parsed, 6);
    free_url(&parsed);
    // Without the resource there is nothing to zoom to.
    if (resource != nullptr) result = rc_zoom(session, r, resource, rect[0], rect[1], rect[2], rect[3], angle);
  } else if (kind == 2) {
    result = wf_goto_point(r->frame, url, point[0], point[1], angle, resolution);
  } else if (kind == 3) {
    result = goto_zoom(r, session, r->frame, url);
  }
  if (result == 0) {
    rc_task_lock(r, kTaskInsert);
    _insert_radar_url(r, 0, session, url, url);
    rc_task_unlock(r, kTaskInsert);
    wakeup_retrieve_lump_task(r);
  }
  close_session(session);
  return result;
}
