// Going to a point of a resource: directly when the base shows it, through
// the layer's chain when another layer does, else by loading the resource
// and making it the new base.
#include "viewer/frame/gesture/gestures.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/gesture/gesture_index.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/view_step.h"

#include "builtins/session/session_switch.h"
#include "runtime/url/url.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/builtins/builtin_support.h"

#include <cmath>
#include <cstdio>

namespace {

// Loads the resource in a session of its own, without waiting for others.
resource_entry* load_by_url(const url_t* url) {
  const int session = open_session(1);
  resource_entry* entry = load_resource(session, url, 6);
  close_session(session);
  return entry;
}

}  // namespace

resource_entry* (*frame_goto_loader)(const url_t* url) = &load_by_url;

namespace {

constexpr std::uint8_t kMovedBit = 0x80;

bool url_complete(const url_t& url) {
  return url.scheme != nullptr && url.host != nullptr && url.directory != nullptr && url.file != nullptr;
}

win_flame* layer_showing(daviri_flame* f, const url_t* url) {
  for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next)
    if ((layer->flags & kLayerRemoving) == 0 && layer->resource != nullptr &&
        url_cmp_str(&layer->resource->entry_url, url) == 0)
      return layer;
  return nullptr;
}

// Every layer drops what it drew and is drawn again from scratch.
void all_dirty_out(daviri_flame* f) {
  for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next) {
    if ((layer->flags & kLayerRemoving) != 0) continue;
    const std::int32_t id = layer->id;
    ++layer->dirty_out;
    _wakeup_at_redraw_wp(f);
    if (_win_wlock(f, layer) == 0) {
      wf_free_si(layer);
      _win_flame_dirty(f, layer, nullptr, kLayerDirtyBits, 0);
      _win_unlock(f, layer);
    }
    if (_get_wf_ptr(f, id) == layer) --layer->dirty_out;
    _wakeup_at_redraw_wp(f);
  }
}

// The centre, angle and resolution in base coordinates of a point of the
// layer; false when the layer's chain cannot take it.
bool to_base(win_flame* layer, float x, float y, float angle, float resolution, float* cx, float* cy,
             float* base_angle, float* base_resolution) {
  qz_point points[2] = {{x, y}, {x + static_cast<float>(std::sin(angle)), y - static_cast<float>(std::cos(angle))}};
  float weights[2] = {resolution, resolution};
  if (layer->chain != nullptr) map_from_resource(layer->chain, points, weights, 2);
  if (!(weights[0] > 0.0f) || !std::isfinite(points[0].x) || !std::isfinite(points[0].y)) return false;
  *cx = points[0].x;
  *cy = points[0].y;
  *base_resolution = weights[0];
  *base_angle = weights[1] > 0.0f ? static_cast<float>(get_rad(points[1].x - points[0].x, points[1].y - points[0].y))
                                  : angle;
  return true;
}

}  // namespace

std::int32_t wf_goto_point(daviri_flame* f, const l_char* url_text, float x, float y, float angle, float resolution) {
  if (url_text == nullptr) return 0;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(angle) || !(resolution > 0.0f) ||
      !std::isfinite(resolution))
    return 0;
  url_t url{};
  if (get_url2(&url, url_text) != 0 || !url_complete(url)) {
    free_url(&url);
    return 0;
  }
  wf_lock(f);
  if (frame_closing(f)) {
    wf_unlock(f);
    free_url(&url);
    return 0;
  }
  win_flame* layer = layer_showing(f, &url);
  bool placed = false;
  if (layer != nullptr && layer == f->base) {
    f->resolution = resolution;
    f->angle = angle;
    f->cx = x;
    f->cy = y;
    placed = true;
  } else if (layer != nullptr) {
    float cx, cy, a, s;
    placed = to_base(layer, x, y, angle, resolution, &cx, &cy, &a, &s);
    if (placed) {
      f->cx = cx;
      f->cy = cy;
      f->angle = a;
      f->resolution = s;
    }
  }
  if (placed) {
    _calc_pitch(f, 1);
    all_dirty_out(f);
    assert_ls(f, 1);
    f->moved |= kMovedBit;
    wf_unlock(f);
    // Window management takes the radar's lock, which comes before wf_lock.
    wake_window_management(f);
    free_url(&url);
    return 0;
  }
  wf_unlock(f);
  resource_entry* loaded = frame_goto_loader != nullptr ? frame_goto_loader(&url) : nullptr;
  if (loaded == nullptr) {
    std::fprintf(stderr, "cannot load resource \"%s\"\n", resource_builtins::ascii(url_text).c_str());
    free_url(&url);
    return 0;
  }
  wf_lock(f);
  for (win_flame* old = f->layers; old != nullptr; old = old->next)
    if ((old->flags & kLayerRemoving) == 0) _xx_free_win_flame(f, old, __FILE__, __LINE__);
  wf_unlock(f);
  std::int32_t id = 0;
  new_win_flame(&id, f, loaded->visible_low, loaded, nullptr, x, y, angle, resolution);
  assert_ls(f, 1);
  free_url(&url);
  return 0;
}
