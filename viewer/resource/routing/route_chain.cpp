// Routes into mapping chains, and the checks of whether a path exists and
// its resources are loaded.
#include "runtime/url/url.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/routing/route_internal.h"
#include "viewer/resource/routing/route_text.h"

namespace {

// Coordinates at even positions, maps at odd ones, ending on a coordinate.
bool path_has_route_shape(const mp_path& path) {
  // A pending route with just its two ends fails on the even count, while a lone coordinate passes
  // as a path without maps.
  if (path.empty() || path.size() % 2 == 0) return false;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (!route_ends_with(path[i], i % 2 == 0 ? ".crd" : ".map")) return false;
  return true;
}

// For A m1 B m2 C this gives coordinates A, B and maps m1, m2. The final coordinate is left out,
// so both lists have one item per step.
void split_path(const mp_path& path, std::vector<std::u32string>* coordinates,
                std::vector<std::u32string>* maps) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i % 2 == 1)
      maps->push_back(path[i]);
    else if (i + 1 < path.size())
      coordinates->push_back(path[i]);
  }
}

// A missing URL becomes empty text, which cannot equal a path coordinate ending in ".crd", so the
// map that lacks it is treated as stale.
std::u32string url_record_text(const url_t* url) {
  if (url == nullptr || url->scheme == nullptr) return {};
  return route_url(get_url_str2(url));
}

}  // namespace

// Loads the maps of the path and turns each step into a chain link, checking that the map really
// joins the two coordinates beside it. One bad step makes the whole chain unavailable.
mh* get_mh_from_route(int, const l_char* start_text, const mpr* route) {
  if (route == nullptr || route == route_unavailable()) return mh_unavailable();
  const mp_path& path = route->path;
  if (!path_has_route_shape(path)) {
    print_mpr(route);
    return mh_unavailable();
  }
  std::vector<std::u32string> coordinates, maps;
  split_path(path, &coordinates, &maps);
  std::vector<resource_entry*> entries;
  if (route_resources.load_path != nullptr) entries = route_resources.load_path(coordinates, maps);
  // Guarantees one entry per map even when no loader is set or it returns fewer; the null entries
  // then fail their step.
  entries.resize(maps.size(), nullptr);

  mh* chain = nullptr;
  bool failed = false;
  for (std::size_t step = 0; step < maps.size(); ++step) {
    // Step 1 takes path[2] and path[4] as its ends and the map at path[3] between them.
    const std::u32string& c = path[2 * step];
    const std::u32string& d = path[2 * step + 2];
    resource_entry* map = entries[step];
    std::u32string source = map != nullptr ? url_record_text(&map->map.source_url) : std::u32string();
    std::u32string destination = map != nullptr ? url_record_text(&map->map.destination_url) : std::u32string();
    if (map != nullptr && map->type == kResourceMap && c == source && d == destination) {
      // The flag is 1 when the map's source comes first on the path and 0 when the path crosses
      // the map backwards.
      chain = cons_mh(map, 1, chain);
    } else if (map != nullptr && map->type == kResourceMap && c == destination && d == source) {
      chain = cons_mh(map, 0, chain);
    } else {
      // The map is stale: it is dropped from the disk caches on their next run.
      insert_purge_url(maps[step]);
      // The loop goes on after a failure so that every stale map on the path is marked in one
      // pass.
      failed = true;
    }
  }
  if (failed) {
    free_mh(chain);
    return mh_unavailable();
  }
  // The chain converts from the path's tail to its head.
  if (path.front() == route_url(start_text)) {
    mh* reversed = rev_mh(chain);
    free_mh(chain);
    chain = reversed;
  }
  return chain;
}

// Null means no route was handed back, which is distinct from the unavailable marker. The route is
// flushed only after the chain is built, because building reads its path.
mh* resolve_mappath(int session, const l_char* from, const l_char* to, int mode) {
  mpr* route = resolve_route(from, to, mode);
  if (route == route_unavailable()) return mh_unavailable();
  if (route == nullptr) return nullptr;
  mh* chain = get_mh_from_route(session, from, route);
  flush_route(route);
  return chain;
}

// Answers from what is already known about the pair; check_mappath goes on to resolve a route only
// when the answer is 4. Ends on two different bodies give 5 before the lock is taken.
int check_routing_table(const l_char* from_text, const l_char* to_text) {
  std::u32string from = route_url(from_text), to = route_url(to_text);
  if (route_resources.coordinate_body != nullptr) {
    std::u32string a, b;
    if (route_resources.coordinate_body(from, &a) && route_resources.coordinate_body(to, &b) && a != b)
      return 5;
  }
  std::u32string lo, hi;
  order_ends(from, to, &lo, &hi);
  lock_routes();
  if (_search_err_route(lo, hi)) {
    unlock_routes();
    return 5;
  }
  // If the lookup leaves the status untouched, 3 falls to the default case and the answer is 0.
  int status = 3;
  mpr* route = _resolve_indirect(lo, hi, &status);
  if (route != nullptr && route != route_unavailable()) _flush_route(route);
  unlock_routes();
  switch (status) {
    case 0:
    case 1:
      return 4;
    case 2:
      return 1;
    case 4:
      return 5;
    default:
      return 0;
  }
}

// The route must not be null. An answer of 4 means that every resource checked was loaded, and
// later states overwrite earlier ones: 4, 5, 1 along the path gives 3.
int check_mh_from_route(const l_char*, const mpr* route, int load) {
  if (!path_has_route_shape(route->path)) {
    print_mpr(route);
    return 5;
  }
  std::vector<std::u32string> want_coordinates, want_maps;
  int answer = 4;
  auto walk = [&](const std::u32string& url, int kind, std::vector<std::u32string>* wanted) {
    // Without a check hook each resource counts as state 0, so it is wanted and the answer becomes
    // 2.
    int state = route_resources.check != nullptr ? route_resources.check(url, kind) : 0;
    if (state == 4) return;
    if (state == 1) {
      answer = 3;
    } else if (state == 5) {
      answer = 5;
    } else {
      answer = 2;
      wanted->push_back(url);
    }
  };
  // Along the path; the last resource that is not loaded decides.
  const mp_path& path = route->path;
  // The bound stops before the last node, so the path's final coordinate is neither checked nor
  // requested.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (i % 2 == 0)
      walk(path[i], 1, &want_coordinates);
    else
      walk(path[i], 0, &want_maps);
  }
  // Missing resources are gathered over the whole path and asked for in one request; those in
  // state 1 or 5 are not in it.
  if (load != 0 && (!want_coordinates.empty() || !want_maps.empty()) &&
      route_resources.request_path != nullptr)
    route_resources.request_path(want_coordinates, want_maps);
  return answer;
}

int check_mappath(const l_char* from, const l_char* to, int load) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int known = check_routing_table(from, to);
    if (known != 4) return known;
    mpr* route = resolve_route(from, to, 5);
    // The table knew the pair but the route came back unavailable, so the table is asked again,
    // since its answer may have changed.
    if (route == route_unavailable()) continue;
    if (route == nullptr) return 4;
    int answer = check_mh_from_route(from, route, load);
    flush_route(route);
    return answer;
  }
  // Known in the table three times, yet never handed out: no route possible.
  return 5;
}
