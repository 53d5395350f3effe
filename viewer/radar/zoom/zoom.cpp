// The view in base coordinates, centre and resolution of a rectangle, the
// clamp to a resource's resolutions and the go-to of a whole resource.
#include "viewer/radar/zoom/zoom.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/gesture/gestures.h"
#include "viewer/frame/view_step.h"
#include "viewer/radar/beam/beam.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/loader/loader.h"

#include <algorithm>

namespace {

int goto_base(radar* r, int session, const l_char* crd_url) {
  if (r->frame == nullptr) return 0;
  return goto_zoom(r, session, r->frame, crd_url);
}

float win_rect_of(radar* r, float* rect) { return r->frame != nullptr ? get_win_rect(r->frame, rect) : -1.0f; }

// The rectangle of that centre shown at resolution reso.
void rect_at(int width, int height, float* rect, double reso) {
  const double cx = (static_cast<double>(rect[0]) + rect[2]) * 0.5;
  const double cy = (static_cast<double>(rect[1]) + rect[3]) * 0.5;
  const double hw = width / reso * 0.5, hh = height / reso * 0.5;
  rect[0] = static_cast<float>(cx - hw);
  rect[1] = static_cast<float>(cy - hh);
  rect[2] = static_cast<float>(cx + hw);
  rect[3] = static_cast<float>(cy + hh);
}

}  // namespace

float _get_win_rect(daviri_flame* frame, float* rect) {
  surp sample;
  set_surp(&sample, qz_rect{0, 0, static_cast<float>(frame->width), static_cast<float>(frame->height)},
           frame->resolution);
  map_from_flame(frame_view(frame), sample.points, sample.resolutions, kSurpPoints);
  int count = 0;
  qz_rect* rects = get_surp_rect(&count, &sample, nullptr);
  if (rects == nullptr || count <= 0) {
    if (rects != nullptr) d_f_ree(rects);
    return -1.0f;
  }
  // A view across the date line maps into several groups of points: their
  // union is the view's extent.
  qz_rect u = rects[0];
  for (int i = 1; i < count; ++i) {
    u.x0 = std::min(u.x0, rects[i].x0);
    u.y0 = std::min(u.y0, rects[i].y0);
    u.x1 = std::max(u.x1, rects[i].x1);
    u.y1 = std::max(u.y1, rects[i].y1);
  }
  d_f_ree(rects);
  rect[0] = u.x0;
  rect[1] = u.y0;
  rect[2] = u.x1;
  rect[3] = u.y1;
  return sample.resolutions[kSurpPoints - 1];
}

float get_win_rect(daviri_flame* frame, float* rect) {
  wf_lock(frame);
  const float reso = _get_win_rect(frame, rect);
  wf_unlock(frame);
  return reso;
}

void get_center_reso(int width, int height, float* centre, float* reso, const float* rect) {
  centre[0] = (rect[0] + rect[2]) * 0.5f;
  centre[1] = (rect[1] + rect[3]) * 0.5f;
  *reso = std::min(height / (rect[3] - rect[1]), width / (rect[2] - rect[0]));
}

void adjust_rect_by_reso(int width, int height, float* rect, float a, float b) {
  const float w = rect[2] - rect[0], h = rect[3] - rect[1];
  if (w != 0 && h != 0) {
    const float ry = height / h, rx = width / w;
    if (ry < a && rx < a) rect_at(width, height, rect, 1.1 * a);
    if (b == 0) b = 1000 * a;
    if (!(ry > b || rx > b)) return;
  }
  // A degenerate rectangle has no resolution of its own: it is shown at
  // the finest allowed one, or left alone when there is none.
  if (b <= 0) return;
  rect_at(width, height, rect, 0.9 * b);
}

int goto_zoom(radar* r, int session, daviri_flame* frame, const l_char* url) {
  url_t parsed{};
  if (get_url2(&parsed, url) != 0) {
    free_url(&parsed);
    return -1;
  }
  resource_entry* resource = load_resource(session, &parsed, 6);
  free_url(&parsed);
  if (resource == nullptr) return -1;
  const float rect[4] = {resource->minrect.x0, resource->minrect.y0, resource->minrect.x1, resource->minrect.y1};
  float centre[2], reso;
  get_center_reso(frame->width, frame->height, centre, &reso, rect);
  if (resource->visible_low > reso) reso = 1.1f * resource->visible_low;
  wf_goto_point(frame, url, centre[0], centre[1], 0, reso);
  wlock_base_url(r, "goto_zoom");
  i_lock_task(radar_lock);
  _set_base_url(r, url);
  i_unlock_task(radar_lock, "goto_zoom");
  unlock_base_url(r);
  return 0;
}

void init_radar_zoom() {
  beam_base_hooks hooks;
  hooks.goto_base = &goto_base;
  hooks.win_rect = &win_rect_of;
  set_beam_base_hooks(hooks);
}
