// The carrying-out of a base-map choice: new layers for the candidates
// that asked for one, old layers deleted, and the base chosen by a base
// lock or else by priority (covering the view, finest, centred).
#include "host/interp/interp.h"
#include "runtime/system/report.h"
#include "runtime/url/url.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/gesture/lookups.h"
#include "viewer/frame/layer.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/radar/window/win_tree.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/routing/routing.h"

#include <cmath>

namespace {

// Lower priorities win, so this is both the starting best and the mark of a candidate that can't
// be chosen.
constexpr float kNoPriority = 2147483647.0f;
constexpr std::uint32_t kGlobeSurface = 0x02;

// Boxes are least x, least y, greatest x, greatest y; boxes that merely touch count as meeting.
bool meets(const float* a, const float* b) { return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3]; }

// Asks for contact and for at least the view's size on each axis, not for containment: a box from
// 8 to 20 passes on that axis for a view from 0 to 10. The view must have an area, as its sides
// are divisors; win_manage_view turns away the others.
bool covers(const float* box, const float* view) {
  const double vw = static_cast<double>(view[2]) - view[0], vh = static_cast<double>(view[3]) - view[1];
  return meets(box, view) && (static_cast<double>(box[2]) - box[0]) / vw >= 1.0 &&
         (static_cast<double>(box[3]) - box[1]) / vh >= 1.0;
}

bool globe_surface(const radar_crd* node) {
  const resource_entry* res = node->crd_res;
  return res != nullptr && res->type == kResourceCoordinate && (res->coordinate.geometry >> 24) == kGlobeSurface;
}

// Adds a layer for the entry's coordinate system to the frame. The resource, route and chain are
// all obtained first, so a failure in any of them leaves the frame as it was.
void win_insert_func(win_entry* e, int session, float x, const radar_text& base_url) {
  radar* r = e->r;
  const radar_text crd = *e->node->crd_url;
  url_t parsed{};
  resource_entry* res = nullptr;
  if (get_url2(&parsed, crd.c_str()) == 0) res = load_resource(session, &parsed, 6);
  free_url(&parsed);
  if (res == nullptr) return;
  mpr* route = nullptr;
  mh* chain = nullptr;
  // A layer already in the base's coordinate system needs no conversion and goes in with a null
  // chain.
  if (crd != base_url) {
    route = resolve_route(base_url.c_str(), crd.c_str(), 5);
    if (route == route_unavailable() || route == nullptr) return;
    chain = get_mh_from_route(session, base_url.c_str(), route);
    if (chain == mh_unavailable()) {
      flush_route(route);
      return;
    }
  }
  log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "+++++++++++++++++++ insert %s\n", radar_bytes(crd).c_str());
  std::int32_t id = 0;
  new_win_flame(&id, r->frame, e->node->reso, res, chain, 0, 0, 0, x);
  i_lock_task(radar_lock);
  // The flag lets carry_out remake the cache even when the current layer is settled, and clearing
  // hold lets win_delete_all delete layers again.
  r->flags |= kRadarLayersChanged;
  r->hold = 0;
  i_unlock_task(radar_lock, "win_insert_func");
  if (chain != nullptr) free_mh(chain);
  if (route != nullptr) flush_route(route);
}

// Shared by two passes: win_base_reso_cal must have seen every candidate before win_base_pri ranks
// the first, since the ranking needs the full resolution range.
struct choice {
  const float* view;
  win_entry* chosen = nullptr;
  float x;
  float best = kNoPriority;
  float largest = 0, smallest = 0;
  bool globe = false;
};

void win_base_reso_cal(const win_entry* e, choice* c) {
  const radar_crd* node = e->node;
  // Tested before the coverage check, so a globe surface sets this even when it does not cover the
  // view.
  if (globe_surface(node) && node->limit_reso > c->x) c->globe = true;
  if (!covers(node->bbox, c->view)) return;
  if (c->largest == 0 || node->reso > c->largest) c->largest = node->reso;
  if (c->smallest == 0 || node->reso < c->smallest) c->smallest = node->reso;
}

void win_base_pri(win_entry* e, choice* c) {
  const radar_crd* node = e->node;
  const float* v = c->view;
  double p;
  if (c->globe && !globe_surface(node)) {
    p = kNoPriority;
  } else if (!covers(node->bbox, v)) {
    p = 200.0;
  } else {
    // The finest covering candidate gets 0 and the coarsest 200: between 4 and 1, a resolution of
    // 3 gives 200 * 1 / 3, about 67. Equal extremes would divide by zero, hence the separate case.
    const double r =
        c->largest == c->smallest ? 0.0 : 200.0 * (c->largest - node->reso) / (c->largest - c->smallest);
    const double vw = static_cast<double>(v[2]) - v[0], vh = static_cast<double>(v[3]) - v[1];
    // Distance between the centres as a share of the view, averaged over nothing but summed over
    // both axes; the sums of edges are twice the centres, hence the 0.5. A box from 2 to 14
    // against a view from 0 to 10 adds |16 - 10| / 10 * 0.5 = 0.3.
    const double o = (std::fabs((static_cast<double>(node->bbox[0]) + node->bbox[2]) - (static_cast<double>(v[0]) + v[2])) / vw +
                      std::fabs((static_cast<double>(node->bbox[1]) + node->bbox[3]) - (static_cast<double>(v[1]) + v[3])) / vh) *
                     0.5;
    p = r + o;
    if (e->layer != 0 && e->r->frame != nullptr) p += 100.0 * get_wf_priadj(e->r->frame, e->layer);
  }
  // An entry without a layer can't become the base. The strict comparison keeps the earlier entry
  // on a tie.
  if (e->layer != 0 && p < c->best) {
    c->chosen = e;
    c->best = static_cast<float>(p);
  }
}

}  // namespace

void win_insert_all(win_tree* tree, int session, float x, const radar_text& base_url) {
  for (win_entry* e : tree->ascending())
    if (e->state() == kWinInsert && e->node != nullptr && e->node->crd_url && e->r->frame != nullptr)
      win_insert_func(e, session, x, base_url);
}

void win_delete_all(win_tree* tree, std::int32_t current, bool* delete_current) {
  for (win_entry* e : tree->ascending()) {
    if (e->state() != kWinDelete || e->layer == 0) continue;
    radar* r = e->r;
    // The current layer is only reported, as the base has to move off it before it can go;
    // remake_cache does both.
    if (e->layer == current) {
      *delete_current = true;
      continue;
    }
    i_lock_task(radar_lock);
    const bool hold = r->hold != 0;
    i_unlock_task(radar_lock, "win_delete_func");
    if (hold || r->frame == nullptr || wf_check_last(r->frame, e->layer)) continue;
    free_win_flame(r->frame, e->layer);
    i_lock_task(radar_lock);
    r->flags |= kRadarLayersChanged;
    i_unlock_task(radar_lock, "win_delete_func");
  }
}

// The first entry with a base lock settles the matter alone: if it is not live the result is null,
// and priorities are not consulted.
win_entry* win_choose_base(win_tree* tree, float x, const float* view) {
  const std::vector<win_entry*> order = tree->ascending();
  for (win_entry* e : order)
    if (e->base_lock()) return e->live() ? e : nullptr;
  choice c;
  c.view = view;
  c.x = x;
  for (win_entry* e : order)
    if (e->live() && e->node != nullptr) win_base_reso_cal(e, &c);
  for (win_entry* e : order)
    if (e->live() && e->node != nullptr) win_base_pri(e, &c);
  return c.chosen;
}
