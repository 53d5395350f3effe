// Routes between coordinate URLs and the two fixed-size route caches that
// keep them in least-recently-used order.
//
// A route's path alternates coordinate and map URLs and runs from the end
// that is smaller in code order (lo) to the larger one (hi). Every
// operation here is called with route_lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using mp_path = std::vector<std::u32string>;

enum route_state : std::int16_t {
  kRoutePending = 0,    // a server query is under way
  kRouteResolved = 1,
  kRouteFailed = 2,
  kRouteHandedOut = 3,       // handed to a caller, outside any cache
  kRouteDiscarded = 4,  // failed; waiters must let go
};

enum : std::uint16_t { kRouteToSave = 0x1 };

// Who took a route; kept for the dump only.
struct mpr_cp {
  const char* file;
  int line;
};

struct mpr {
  mpr* next = nullptr;      // ring links, most recently used first
  mpr* previous = nullptr;
  std::int16_t state = kRoutePending;
  std::uint16_t flags = 0;
  std::int32_t lock = 0;    // use count; 0 may be evicted
  std::int32_t lwait = 0;   // tasks sleeping on the route
  mp_path path;             // a pending route holds just {lo, hi}
  std::uint32_t modify = 0; // last change of the path
  std::uint32_t update = 0; // last confirmation of the path
  std::vector<mpr_cp> checkouts;
  std::int32_t wait = 0;    // reply state last seen by the reply worker
  bool in_cache = false;    // false for a slot on the free list or a copy
};

constexpr int kRouteSlots = 1000;

struct MP_CACHE {
  std::vector<mpr> slots;  // slot 0 is the ring's sentinel
  mpr* free_list = nullptr;
  const char* name = "";
};

// Code-by-code order of two URLs, codes compared as signed 32-bit values.
int route_strcmp(const std::u32string& a, const std::u32string& b);

void init_mp_cache(MP_CACHE* cache, const char* name);
// Live routes of a cache, front to back (for tests and the dump).
int mp_cache_count(const MP_CACHE* cache);

// A new route at the front of the ring (state pending, lock 0): a free slot,
// else the least recently used route that nobody holds. Null when every
// slot is held: the dump is logged and the caller reports no route.
mpr* xx_new_route(MP_CACHE* cache, const char* file, int line);
#define new_route(cache) xx_new_route((cache), __FILE__, __LINE__)
// A new pending route whose path is its two ends.
mpr* new_route2(MP_CACHE* cache, const std::u32string& lo, const std::u32string& hi);

// The route from a to b (a before b): exact ends first (moved to the
// front; a pending route matches too), else a resolved route through both,
// from which the part between them is cut out as a new resolved route.
mpr* search_route(MP_CACHE* cache, const std::u32string& a, const std::u32string& b);
// Only a route with exactly these two ends.
mpr* search_route_exact(MP_CACHE* cache, const std::u32string& a, const std::u32string& b);

void delete_route(MP_CACHE* cache, mpr* route);
// Deletes the unheld route between the two URLs (either order).
void delete_route_cache(MP_CACHE* cache, const std::u32string& a, const std::u32string& b);

// A copy outside the caches: state copy, lock 1, one checkout record.
mpr* xx_copy_route(const mpr* route, const char* file, int line);
#define copy_route(route) xx_copy_route((route), __FILE__, __LINE__)

// Removes loops: for each node, a later node with the same URL and every
// node between them go.
void path_optimization(mp_path* path);
// Whether the path holds the URL, and at which position.
int path_find(const mp_path& path, const std::u32string& url);
// The nodes from position `from` to `to` inclusive, walked in whichever
// direction leads there.
mp_path path_slice(const mp_path& path, int from, int to);

// The cache's routes in the dump format, logged at debug level.
void dump_route(const MP_CACHE* cache);
