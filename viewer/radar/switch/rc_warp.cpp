/*
 * Turns a warp request into a single wf_goto_point call on the radar's frame, giving 0 once that
 * call is made and -1 when the request is refused.
 */
#include "viewer/radar/switch/rc_warp.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/gesture/gestures.h"

#include <cmath>

int rc_warp(radar* r, int kind, const float* rect, const float* point, float resolution, float angle,
            const l_char* target) {
  if (r == nullptr || target == nullptr) return -1;
  i_lock_task(radar_lock);
  // A detaching radar counts as having no frame; both fields are read under one hold of
  // radar_lock.
  daviri_flame* frame = (r->state & kRadarDetaching) != 0 ? nullptr : r->frame;
  i_unlock_task(radar_lock, "rc_warp");
  if (frame == nullptr || frame_closing(frame)) return -1;
  if (kind == kWarpPoint) {
    if (point == nullptr) return -1;
    wf_goto_point(frame, target, point[0], point[1], angle, resolution);
    return 0;
  }
  if (kind == kWarpRectangle) {
    if (rect == nullptr) return -1;
    const float w = rect[2] - rect[0];
    const float h = rect[3] - rect[1];
    // Written as negated comparisons so that a NaN side is refused too.
    if (!(w > 0.0f) || !(h > 0.0f) || !std::isfinite(w) || !std::isfinite(h)) return -1;
    // The whole rectangle shows: the smaller of the two side ratios.
    const float fit = std::fmin(static_cast<float>(frame->width) / w, static_cast<float>(frame->height) / h);
    if (!(fit > 0.0f)) return -1;
    // An 800 by 600 frame and a 400 by 200 rectangle give ratios 2 and 3, so 2 is passed.
    wf_goto_point(frame, target, rect[0] + w / 2, rect[1] + h / 2, angle, fit);
    return 0;
  }
  return -1;
}
