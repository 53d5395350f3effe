// A node's geometry in base coordinates (set_ptr_list) and the admission
// of a URL pair into the ring (_insert_radar_url).
#include "viewer/radar/crd_ring.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/radar/radar_matrix.h"

#include "lang/units/units.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/panic.h"
#include "runtime/system/report.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/convert/conversions.h"
#include "viewer/resource/coordinate/geometry_words.h"
#include "viewer/resource/coordinate/qv_coordinate.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/routing/routing.h"

#include <algorithm>
#include <cmath>

namespace {

// The geometry word's topology and distance kinds a globe's radius comes with.
constexpr std::uint32_t kTopologyGlobeSurface = 0x02000000;
constexpr std::uint32_t kDistanceGlobe = 0x00020000;
constexpr std::uint32_t kDistanceEllipsoid = 0x00030000;

bool ends_with_crd(const radar_text& url) { return url.size() >= 4 && url.compare(url.size() - 4, 4, radar_ltext(".crd")) == 0; }

// Compares parsed URLs, so different spellings may still match. If either does not parse, the
// plain texts decide.
bool same_url(const radar_text& a, const radar_text& b) {
  url_t ua{}, ub{};
  const bool parsed = get_url2(&ua, a.c_str()) == 0 && get_url2(&ub, b.c_str()) == 0;
  const bool same = parsed ? url_cmp_str(&ua, &ub) == 0 : a == b;
  free_url(&ua);
  free_url(&ub);
  return same;
}

// One load list holding the object, then the coordinate system; both
// loaded (waiting) when the list comes back.
struct pair_load {
  // Owns the requests and the two parsed URLs. The object and crd pointers are looked up in this
  // list and stay null when a URL did not parse, which callers have to test for.
  LOAD_RESOURCE_WORK* list = nullptr;
  url_t object_url{}, crd_url{};
  bool parsed = false;
  resource_entry* object = nullptr;
  resource_entry* crd = nullptr;

  pair_load(const radar_text& crd_text, const radar_text& object_text) {
    parsed = get_url2(&object_url, object_text.c_str()) == 0 && get_url2(&crd_url, crd_text.c_str()) == 0;
    if (!parsed) return;
    // new_lrw puts each request in front: the coordinate system first, so
    // that the object leads the list.
    LOAD_RESOURCE_WORK* c = new_lrw(nullptr);
    get_url2(&c->url, crd_text.c_str());
    LOAD_RESOURCE_WORK* o = new_lrw(c);
    get_url2(&o->url, object_text.c_str());
    list = o;
    load_resource_list(list, 6, 1);
    object = get_lrw(list, &object_url);
    crd = get_lrw(list, &crd_url);
  }
  ~pair_load() {
    // Freeing starts at the head, the object's request, with the coordinate system's request
    // chained behind it.
    if (list != nullptr) free_lrw_req_next(list);
    free_url(&object_url);
    free_url(&crd_url);
  }
};

// Starts with low above high as the mark of an empty box. The first point replaces it, so 0 and -1
// do not enter the result.
void bbox_of(const qz_point* points, float bbox[4]) {
  bbox[0] = bbox[1] = 0;
  bbox[2] = bbox[3] = -1;
  for (int k = 0; k < kCrdPoints; ++k) {
    const qz_point p = points[k];
    if (bbox[0] > bbox[2]) {
      bbox[0] = bbox[2] = p.x;
      bbox[1] = bbox[3] = p.y;
      continue;
    }
    bbox[0] = std::min(bbox[0], p.x);
    bbox[1] = std::min(bbox[1], p.y);
    bbox[2] = std::max(bbox[2], p.x);
    bbox[3] = std::max(bbox[3], p.y);
  }
}

}  // namespace

// Gives kLimitPerRadian in the system's resolution unit. A result of 0 means that no limit could
// be expressed.
float crd_limit_reso(const resource_entry* crd) {
  const l_char* reso_unit = reso_c_unit(&crd->unit);
  const uenv* units = crd->unit.unit_env;
  if (units == nullptr || reso_unit == nullptr) return 0;
  int status = 0;
  const double per_radian =
      conv_unit(&status, units, kLimitPerRadian, radar_ltext("rad^-1").c_str(), reso_unit);
  if (status == 0) return static_cast<float>(per_radian);
  // A unit system without angles (degrees defined as a length along the
  // equator) cannot express a radian; on a globe the radian is the
  // equatorial radius, which the geometry gives in kilometres, so the
  // limit is kLimitPerRadian per radius in metres.
  const std::uint32_t geometry = crd->type == kResourceCoordinate ? crd->coordinate.geometry : 0;
  const std::uint32_t distance = geometry & kDistanceMask;
  const double* radius = crd->type == kResourceCoordinate ? crd->coordinate.distance_parameters : nullptr;
  if ((geometry & kTopologyMask) != kTopologyGlobeSurface || radius == nullptr ||
      (distance != kDistanceGlobe && distance != kDistanceEllipsoid) || !(radius[0] > 0))
    return 0;
  // The failed conversion above left status nonzero, so it is cleared before the second attempt.
  status = 0;
  // Kilometres become metres first: a radius of 6378 turns the limit into kLimitPerRadian /
  // 6378000 per metre.
  const double per_metre = conv_unit(&status, units, kLimitPerRadian / (radius[0] * 1000.0),
                                     radar_ltext("m^-1").c_str(), reso_unit);
  // Anything else comes back unconverted, in no unit of this system, and
  // would take the base from every other system: no limit then.
  return status == 0 && std::isfinite(per_metre) && per_metre > 0 ? static_cast<float>(per_metre) : 0.0f;
}

// Fills the node's points, resolutions and box in base coordinates. The base and both node URLs
// must be set. It takes radar_lock itself for the copy, so _insert_radar_url calls it with that
// lock released. A negative result names the step that failed; the caller folds them into -6.
int set_ptr_list(radar* r, int session, radar_crd* node) {
  const radar_text base = *r->base_url;
  const radar_text crd_url = *node->crd_url;
  const radar_text object_url = *node->object_url;
  node->base_url = base;
  mpr* route = nullptr;
  mh* chain = nullptr;
  int result = 0;
  // When the coordinate system is the base itself, route and chain stay null and the points need
  // no second conversion.
  if (!same_url(crd_url, base)) {
    route = resolve_route(base.c_str(), crd_url.c_str(), 5);
    if (route == nullptr || route == route_unavailable()) {
      log_printf(LOG_WARNING, LOG_QZ, nullptr, "NO ROUTE(not found mappath) OR SAME TO BASE CRD\n");
      if (route == route_unavailable()) route = nullptr;
      return -1;
    }
    chain = get_mh_from_route(session, base.c_str(), route);
    // The marker is not a chain to free, but the route is real and must be flushed here, as this
    // return skips the cleanup at the end.
    if (chain == mh_unavailable()) {
      print_mpr(route);
      log_printf(LOG_WARNING, LOG_QZ, nullptr, "NO ROUTE (map resource error)\n");
      flush_route(route);
      return -2;
    }
  }
  resource_entry* map = nullptr;
  // An object that is itself a .crd has its extent in that system already, so only other objects
  // need a map into it.
  if (!ends_with_crd(object_url)) {
    map = get_map_between(object_url.c_str(), crd_url.c_str());
    if (map == nullptr) {
      log_printf(LOG_WARNING, LOG_QZ, nullptr, "OBJECT not belong to base crd.\n");
      result = -3;
    }
  }
  if (result == 0) {
    pair_load load(crd_url, object_url);
    if (load.object == nullptr) er_panic("radar");
    const qz_rect m = load.object->minrect;
    const float v = load.object->visible_low;
    // The object must span at least 1/v both ways: with v = 0.01 anything narrower or lower than
    // 100 is refused. Testing v for 0 first keeps the division out of that case.
    if (v == 0 || m.x1 - m.x0 < 1 / v || m.y1 - m.y0 < 1 / v) {
      log_printf(LOG_WARNING, LOG_QZ, nullptr, "INCONSISTENT VISIBLE RESOLUTION ERROR %lf\n", static_cast<double>(v));
      log_printf(LOG_WARNING, LOG_QZ, nullptr, "(%f %f)-(%f %f)\n", m.x0, m.y0, m.x1, m.y1);
      log_printf(LOG_WARNING, LOG_QZ, nullptr, "%lf %lf - %f\n", static_cast<double>(m.x1 - m.x0),
                 static_cast<double>(m.y1 - m.y0), v == 0 ? 0.0 : 1 / v);
      result = -5;
    } else {
      // Four corners, then the midpoints of the x0, y0, y1 and x1 edges, so that a bent edge still
      // widens the box.
      qz_point points[kCrdPoints] = {{m.x0, m.y0}, {m.x1, m.y1}, {m.x0, m.y1}, {m.x1, m.y0}};
      points[4] = {(points[2].x + points[0].x) * 0.5f, (points[2].y + points[0].y) * 0.5f};
      points[5] = {(points[3].x + points[0].x) * 0.5f, (points[3].y + points[0].y) * 0.5f};
      points[6] = {(points[1].x + points[2].x) * 0.5f, (points[1].y + points[2].y) * 0.5f};
      points[7] = {(points[1].x + points[3].x) * 0.5f, (points[1].y + points[3].y) * 0.5f};
      float resos[kCrdPoints];
      // Placeholders for the map conversion, which wants a weight for each point. What it makes of
      // them is overwritten below.
      for (float& w : resos) w = 1.0f;
      if (map != nullptr) map_conv_forward(map, points, resos, kCrdPoints);
      if (load.crd == nullptr) er_panic("radar");
      const float visible = load.crd->visible_low;
      // From here the weights are real: places 0 to 6 carry the visible resolution of the
      // coordinate system and place 7 its limit, so one conversion brings both to the base.
      for (float& w : resos) w = visible;
      resos[7] = crd_limit_reso(load.crd);
      if (chain != nullptr) map_from_resource(chain, points, resos, kCrdPoints);
      // The conversions are finished by now, so radar_lock covers only the copy into the radar's
      // arrays.
      i_lock_task(radar_lock);
      qz_point* stored = crd_points_of(r, node);
      float* stored_resos = crd_resos_of(r, node);
      for (int k = 0; k < kCrdPoints; ++k) {
        stored[k] = points[k];
        stored_resos[k] = resos[k];
      }
      i_unlock_task(radar_lock, "set_ptr_list");
      log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "RESOLUTION %f\n", static_cast<double>(resos[0]));
      // Places 0 and 7 come back as resolution and limit, each scaled at its own point, the x0 y0
      // corner and the x1 midpoint.
      node->reso = resos[0];
      node->limit_reso = resos[7];
      // Zero, infinity and NaN all fail here. The resolution is then set to 0, which
      // _insert_radar_url reads as a node that cannot be used.
      if (!(node->reso != 0) || !std::isfinite(node->reso)) {
        log_printf(LOG_WARNING, LOG_QZ, nullptr, "R ERR\n");
        log_printf(LOG_WARNING, LOG_QZ, nullptr, "MAPATH RESOLUTION CONVERTION ERROR\n");
        node->reso = 0;
        result = -7;
      } else {
        bbox_of(points, node->bbox);
      }
    }
  }
  if (chain != nullptr) free_mh(chain);
  if (route != nullptr) flush_route(route);
  return result;
}

// Returns 1 when the pair has a node, 2 when the coordinate system's own node stands in, and 0 for
// a new node. The base lock is held throughout, so the base cannot change during loading. It is
// taken before radar_lock, and that order must be kept.
int _insert_radar_url(radar* r, std::int32_t qt_id, int session, const l_char* crd_url, const l_char* object_url) {
  rlock_base_url(r, "_insert_radar_url");
  int result;
  i_lock_task(radar_lock);
  if (!r->base_url) {
    i_unlock_task(radar_lock, "_insert_radar_url");
    unlock_base_url(r);
    return -1;
  }
  radar_crd* node = _search_radar_crd(r, crd_url, object_url, 1);
  if (node != nullptr) {
    // A resolution of 0 or less marks a node whose geometry failed before, so the pair is refused
    // without loading it again.
    result = node->reso <= 0 ? -2 : 1;
  } else {
    // Next best is the node whose object is the coordinate system itself.
    node = _search_radar_crd(r, crd_url, crd_url, 1);
    if (node != nullptr) result = node->reso <= 0 ? -3 : 2;
  }
  if (node != nullptr) {
    if (result > 0) insert_radar_matrix(r, qt_id, node, 0);
    _flush_radar_crd(node);
    i_unlock_task(radar_lock, "_insert_radar_url");
  } else {
    // pair_load waits for both resources, so radar_lock is given up before it starts.
    i_unlock_task(radar_lock, "_insert_radar_url");
    pair_load load{radar_text(crd_url), radar_text(object_url)};
    if (load.crd == nullptr) {
      result = -4;
    } else if (load.object == nullptr) {
      result = -5;
    } else if ((node = new_radar_crd(r)) == nullptr) {
      result = kInsertNoNode;
    } else {
      node->crd_url = radar_text(crd_url);
      node->object_url = radar_text(object_url);
      node->base_url = r->base_url;
      node->crd_bibs = copy_bib_list(load.crd->bib_list);
      node->object_bibs = copy_bib_list(load.object->bib_list);
      node->crd_res = load.crd;
      node->object_res = load.object;
      // A failed node keeps its URLs and a resolution of 0, so a later search that finds it ends
      // at -2.
      if (set_ptr_list(r, session, node) < 0) {
        node->reso = 0;
        result = -6;
      } else {
        result = 0;
      }
      i_lock_task(radar_lock);
      // Only a usable node enters the matrix, but the node is flushed either way.
      if (result == 0) insert_radar_matrix(r, qt_id, node, 0);
      _flush_radar_crd(node);
      i_unlock_task(radar_lock, "_insert_radar_url");
    }
  }
  if (result >= 0) {
    i_lock_task(radar_lock);
    // Any admitted pair, new or known, forces a pass and wakes the window manager so that the
    // change is taken up.
    r->flags |= kRadarForcedPass;
    _wakeup_win_manage(r);
    i_unlock_task(radar_lock, "_insert_radar_url");
  }
  unlock_base_url(r);
  return result;
}
