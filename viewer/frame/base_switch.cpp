// The base layer: which layer's coordinate system the frame's centre,
// angle and resolution are expressed in, and the switch to another one
// that keeps the view where it is.
#include "viewer/frame/layer.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/view_step.h"

#include "runtime/system/panic.h"

#include <cmath>
#include <cstdio>

// Keeps a frame's base layer and moves the role to another layer. The public calls take the
// frame's lock, give up on a closing frame and hand over to _wf_set_current, which expects that
// lock to be held. There, probe tries candidates until one can express the present view; the
// layers' chains are then rebuilt to start from the new base, before the frame takes over the
// probed centre, angle and resolution.
std::int32_t _wf_get_current(daviri_flame* frame) { return frame->base != nullptr ? frame->base->id : 0; }

std::int32_t wf_get_current(daviri_flame* frame) {
  wf_lock(frame);
  const std::int32_t id = frame_closing(frame) ? 0 : _wf_get_current(frame);
  wf_unlock(frame);
  return id;
}

// Switches away from layer id to the first other layer that probes well. When _get_wf_ptr gives
// null, nothing is excluded.
int wf_set_current_now(daviri_flame* frame, std::int32_t id) {
  wf_lock(frame);
  int result = 0;
  if (!frame_closing(frame)) result = _wf_set_current(frame, _get_wf_ptr(frame, id), nullptr);
  wf_unlock(frame);
  return result;
}

// Returns -1 when id gives no layer, 0 when the frame is closing or the probe fails, and 1 when
// the layer is now, or already was, the base.
int wf_set_current_target(daviri_flame* frame, std::int32_t id) {
  wf_lock(frame);
  int result = 0;
  if (!frame_closing(frame)) {
    win_flame* target = _get_wf_ptr(frame, id);
    result = target == nullptr ? -1 : _wf_set_current(frame, nullptr, target);
  }
  wf_unlock(frame);
  return result;
}

namespace {

constexpr int kMaxProbes = 40;

struct probe_result {
  bool found;
  float angle;
  float resolution;
  qz_point centre;
};

// Probes the candidate's coordinates around the frame's centre to find
// the angle and resolution that show the same view in them. A probe that
// finds no usable point after 40 tries drops the candidate.
probe_result probe(daviri_flame* frame, win_flame* candidate) {
  probe_result out{false, 0, 0, {0, 0}};
  mh* chain = add_mh(&frame->view, candidate->chain);
  float g = static_cast<float>(frame->width / 2);
  const float cx = static_cast<float>(frame->width / 2), cy = static_cast<float>(frame->height / 2);
  for (int tries = 0; tries < kMaxProbes && g > 0.0f && std::isfinite(g); ++tries) {
    qz_point p[3] = {{cx, cy}, {cx + g, cy}, {cx - g, cy}};
    float w[3] = {1, 1, 1};
    map_from_flame(chain, p, w, 3);
    if (w[0] < 0.0f) break;
    int used = w[1] >= 0.0f ? 1 : (w[2] >= 0.0f ? 2 : 0);
    if (used == 0) {
      g /= 2.0f;
      continue;
    }
    const float dx = p[used].x - p[0].x, dy = p[used].y - p[0].y;
    const float d = std::sqrt(dx * dx + dy * dy);
    // Both points landed on the same spot, so there is no direction to measure; a wider step may
    // separate them.
    if (d == 0.0f) {
      g *= 1.2f;
      continue;
    }
    // The probe to the left points the other way.
    const float sdx = used == 1 ? dx : -dx, sdy = used == 1 ? dy : -dy;
    // asin covers only half a turn, so the sign of sdx picks the half: sdx = -1, sdy = 0 gives a =
    // 0 and an angle of pi. The resolution is pixels per unit: a step of 400 pixels that spans 200
    // units gives 2.
    const float a = std::asin(sdy / d);
    float angle = sdx > 0.0f ? -a : (sdy > 0.0f ? a - static_cast<float>(M_PI) : a + static_cast<float>(M_PI));
    const std::uint32_t bits = candidate->resource != nullptr ? candidate->resource->coordinate.geometry & 3 : 0;
    if (bits == 0 || bits == 3) angle = -angle;
    out = {true, angle, g / d, p[0]};
    std::fprintf(stderr, "*********SET  %f %f %f %f %f\n", out.resolution, p[0].x, p[0].y, frame->angle, angle);
    break;
  }
  free_mh(chain);
  return out;
}

}  // namespace

int _wf_set_current(daviri_flame* frame, win_flame* excluded, win_flame* target) {
  if (frame->layers == nullptr) return 0;
  if (excluded != nullptr && frame->layers == excluded && excluded->next == nullptr) return 0;
  if (target != nullptr && target == frame->base) return 1;
  const std::uint32_t now = frame_clock();
  _calc_pitch(frame, 0);
  win_flame* chosen = nullptr;
  probe_result found{};
  for (win_flame* layer = frame->layers; layer != nullptr && chosen == nullptr; layer = layer->next) {
    if (layer == frame->base || layer == excluded || (layer->flags & kLayerRemoving) != 0) continue;
    if (target != nullptr && layer != target) continue;
    // Without a target, a layer that stopped being base less than 2 clock units ago is passed
    // over, so the role does not bounce straight back.
    if (target == nullptr && layer->base_until != 0 && now - layer->base_until < 2) continue;
    found = probe(frame, layer);
    if (found.found) chosen = layer;
  }
  if (chosen == nullptr) return 0;
  if (chosen == frame->base) er_panic("wf_set_current");
  // The reversed chain leads from the new base to the old one. It must be taken before the chosen
  // chain is freed; put in front of the other chains, it makes them start from the new base.
  mh* r = rev_mh(chosen->chain);
  free_mh(chosen->chain);
  chosen->chain = nullptr;
  for (win_flame* layer = frame->layers; layer != nullptr; layer = layer->next) {
    if (layer == chosen) continue;
    mh* joined = add_mh(r, layer->chain);
    free_mh(layer->chain);
    layer->chain = optimize_mh(joined);
  }
  for (win_flame* layer = frame->layers; layer != nullptr; layer = layer->next)
    _win_flame_dirty(frame, layer, nullptr, kLayerDirtyBits, 0);
  win_flame* old = frame->base;
  if (old != nullptr) old->base_until = now;
  frame->base = chosen;
  frame->cx = found.centre.x;
  frame->cy = found.centre.y;
  frame->angle = found.angle;
  frame->resolution = found.resolution;
  chosen->base_since = now;
  _calc_pitch(frame, 1);
  free_mh(r);
  if (old != chosen) _call_flame_change_base_event(frame);
  return 1;
}
