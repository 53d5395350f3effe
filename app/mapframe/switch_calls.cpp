// The entry functions of the switch: each runs the operation on the local
// frame or its radar, sends it to the agent, or answers the neutral value
// of an idle switch.
#include "app/mapframe/flame_switch.h"
#include "app/mapframe/remote_protocol.h"

#include "viewer/frame/gesture/click.h"
#include "viewer/frame/gesture/gestures.h"
#include "viewer/frame/gesture/lookups.h"
#include "viewer/frame/gesture/selection.h"
#include "viewer/frame/planes.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/status/loading_status.h"
#include "viewer/radar/switch/rc_warp.h"

namespace {

// Answers null when there is no local frame. The entry functions call it only after local() held,
// so for them the frame is present.
radar* local_radar(const flame_switch* sw) {
  return sw->local != nullptr ? static_cast<radar*>(sw->local->radar) : nullptr;
}

// Local mode without a frame counts as neither local nor remote, so such a switch gets the same
// neutral answers as an idle one.
bool local(const flame_switch* sw) { return sw->mode == kSwitchLocal && sw->local != nullptr; }
// The mode alone decides. It is set before the agent has opened a frame, so the remote functions
// can be reached while remote_id is still 0.
bool remote(const flame_switch* sw) { return sw->mode == kSwitchRemote; }

}  // namespace

// use_cache matters only for a remote frame; a local one is read directly. On the local path out
// goes to wf_status as it came, so a caller initialises it first, as call_wf_loading_status does.
int call_wf_status(flame_switch* sw, frame_status* out, int use_cache) {
  if (local(sw)) {
    wf_status(sw->local, out);
    return 0;
  }
  if (remote(sw)) return remote_status(sw, out, use_cache);
  // The idle answer initialises out as well, so the caller does not go on with what it held
  // before.
  wf_init_status(out);
  return -1;
}

std::int32_t call_wf_set_status(flame_switch* sw, frame_status* status) {
  if (local(sw)) return wf_set_status(sw->local, status);
  if (remote(sw)) return remote_set_status(sw, status);
  // This 0 looks the same as a 0 returned by the frame or the agent. A caller that must know
  // whether anything is active has to look at the mode.
  return 0;
}

int call_wf_set_overlay(flame_switch* sw, const l_char* url, std::uint32_t value, std::uint32_t mask) {
  if (local(sw)) return wf_set_overlay(sw->local, url, value, mask);
  if (remote(sw)) return remote_set_overlay(sw, url, value, mask);
  return 0;
}

std::int32_t call_wf_click(flame_switch* sw, daviri_status* status, daviri_plane* plane, int x, int y) {
  if (local(sw)) return wf_click(sw->local, status, plane, x, y);
  if (remote(sw)) return remote_click(sw, status, plane, x, y);
  return 0;
}

std::int32_t call_wf_zoom(flame_switch* sw, daviri_plane* plane, float factor) {
  if (local(sw)) return wf_zoom(sw->local, plane, factor);
  if (remote(sw)) return remote_zoom(sw, plane, factor);
  return 0;
}

std::int32_t call_wf_move(flame_switch* sw, int x0, int y0, int x1, int y1) {
  if (local(sw)) return wf_move(sw->local, x0, y0, x1, y1);
  if (remote(sw)) return remote_move(sw, x0, y0, x1, y1);
  return 0;
}

std::int32_t call_wf_rotate(flame_switch* sw, float x0, float y0, float x1, float y1) {
  if (local(sw)) return wf_rotate(sw->local, x0, y0, x1, y1);
  if (remote(sw)) return remote_rotate(sw, x0, y0, x1, y1);
  return 0;
}

std::int32_t call_wf_redraw(flame_switch* sw, daviri_plane* plane, int x0, int y0, int x1, int y1) {
  if (local(sw)) return wf_redraw(sw->local, plane, x0, y0, x1, y1);
  if (remote(sw)) return remote_redraw(sw, plane, x0, y0, x1, y1);
  return 0;
}

void call_wf_indicate(flame_switch* sw, daviri_status* status, int x, int y, int mode) {
  if (local(sw)) wf_indicate(sw->local, status, x, y, mode);
  else if (remote(sw)) remote_indicate(sw, status, x, y);
}

std::int32_t call_wf_purge_select(flame_switch* sw) {
  if (local(sw)) return wf_purge_select(sw->local);
  if (remote(sw)) return remote_purge_select(sw);
  return 0;
}

query_thread* call_wf_radar_get_query(flame_switch* sw) {
  if (local(sw)) return rc_get_q_thread(local_radar(sw));
  if (remote(sw)) return remote_get_query(sw);
  // Null stands for an idle switch here, where the other query calls answer 0.
  return nullptr;
}

int call_wf_radar_set_query(flame_switch* sw, query_thread* chain) {
  if (local(sw)) return rc_set_q_thread(local_radar(sw), chain);
  // Setting and replacing share one sender on the remote side and differ only in the name of the
  // builtin passed along.
  if (remote(sw)) return remote_query_op(sw, "qv-flame-radar-set-query", chain);
  return 0;
}

int call_wf_radar_replace_query(flame_switch* sw, query_thread* chain) {
  if (local(sw)) return rc_replace_q_thread(local_radar(sw), chain);
  if (remote(sw)) return remote_query_op(sw, "qv-flame-radar-replace-query", chain);
  return 0;
}

int call_wf_radar_insert_query(flame_switch* sw, query_thread* chain) {
  if (local(sw)) return rc_insert_q_thread(local_radar(sw), chain);
  if (remote(sw)) return remote_insert_query(sw, chain);
  return 0;
}

int call_wf_radar_delete_query(flame_switch* sw, std::int32_t id) {
  if (local(sw)) return rc_delete_q_thread(local_radar(sw), id);
  if (remote(sw)) return remote_delete_query(sw, id);
  return 0;
}

void call_wf_radar_set_indicate_event(flame_switch* sw, radar_indicate_fn fn, void* data) {
  if (local(sw)) {
    rc_set_indicate_event(local_radar(sw), fn, data);
  } else if (remote(sw)) {
    // A function pointer means nothing in the agent's process, so the callback and its data stay
    // in the switch. An idle switch keeps neither, so the call has to come after the mode is set.
    sw->indicate_callback = fn;
    sw->indicate_data = data;
  }
}

void call_wf_radar_set_condition_event(flame_switch* sw, radar_condition_fn fn, void* data) {
  if (local(sw)) {
    rc_set_condition_event(local_radar(sw), fn, data);
  } else if (remote(sw)) {
    // Entering local mode later does not pass these fields to the new frame's radar; the event has
    // to be set again then.
    sw->condition_callback = fn;
    sw->condition_data = data;
  }
}

int call_wf_radar_warp(flame_switch* sw, int kind, const float* rect, const float* point, float resolution,
                       float angle, const l_char* target) {
  if (local(sw)) return rc_warp(local_radar(sw), kind, rect, point, resolution, angle, target);
  if (remote(sw)) return remote_warp(sw, kind, rect, point, resolution, angle, target);
  // An idle switch answers -1 here, not the 0 of the click and move calls.
  return -1;
}

int call_wf_loading_status(flame_switch* sw, switch_loading_status* out) {
  if (remote(sw)) return remote_loading_status(sw, out);
  // The remote case has already returned, so this catches both an idle switch and local mode
  // without a frame.
  if (!local(sw)) return -1;
  radar* r = local_radar(sw);
  loading_status radar_part;
  // The radar is read into a local record first, so a failure here leaves out untouched.
  if (get_rc_loading_status(r, &radar_part) < 0) return -1;
  out->beam = rc_beam_count(r);
  for (int i = 0; i < 18; ++i) out->counters[i] = radar_part.counters[i];
  // The loop fills slots 0 to 17 and the radar's state takes slot 18, which makes the 19 values
  // that radar_gauges accepts.
  out->counters[18] = radar_part.state;
  out->radar_flags = radar_part.busy;
  frame_status status;
  // wf_status gets an initialised record, and its numbers are copied to out before wf_free_status
  // releases it.
  wf_init_status(&status);
  wf_status(sw->local, &status);
  out->data_requests = status.data_requests;
  out->indicate_requests = status.info_requests;
  out->image_requests = status.image_fetches;
  out->indicate_count = status.info_tasks;
  out->frame_flags = status.busy;
  wf_free_status(&status);
  return 0;
}
