/*
 * Keeps routes in a fixed array of slots, where each slot after the sentinel is either on a doubly
 * linked ring in order of use or on a singly linked free list. New routes enter at the front of
 * the ring, an exact search hit moves its route there, and eviction looks from the back for a
 * route with lock 0. The links are raw pointers into the slot vector, so it must not be resized
 * once init_mp_cache has run. Copies made for callers are separate heap objects and never join the
 * ring.
 */
#include "viewer/resource/routing/route_cache.h"

#include "runtime/system/panic.h"
#include "runtime/system/report.h"
#include "viewer/resource/routing/route_text.h"

#include <string>

namespace {

// The route must be on the ring. The sentinel guarantees two neighbours, so the first and last
// routes need no special case.
void ring_unlink(mpr* route) {
  route->previous->next = route->next;
  route->next->previous = route->previous;
  route->next = route->previous = nullptr;
}

// On an empty ring sentinel->next is the sentinel itself, so the third assignment also makes the
// new route the ring's tail.
void ring_push_front(MP_CACHE* cache, mpr* route) {
  mpr* sentinel = &cache->slots[0];
  route->next = sentinel->next;
  route->previous = sentinel;
  sentinel->next->previous = route;
  sentinel->next = route;
}

void move_to_front(MP_CACHE* cache, mpr* route) {
  ring_unlink(route);
  ring_push_front(cache, route);
}

void release_slot_contents(mpr* route) {
  route->path.clear();
  route->path.shrink_to_fit();
  route->checkouts.clear();
}

// The strict lower bound leaves out slot 0, so the sentinel can never be deleted as a route.
bool in_slot_array(const MP_CACHE* cache, const mpr* route) {
  const mpr* first = cache->slots.data();
  return route > first && route < first + cache->slots.size();
}

}  // namespace

// When one URL is a prefix of the other the shorter sorts first: "ab" against "abc" gives -1.
int route_strcmp(const std::u32string& a, const std::u32string& b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<std::int32_t>(a[i]);
    auto y = static_cast<std::int32_t>(b[i]);
    if (x != y) return x > y ? 1 : -1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The slots are allocated before any link is taken, and running this again invalidates every route
// pointer into the cache. A sentinel linked to itself is the empty ring.
void init_mp_cache(MP_CACHE* cache, const char* name) {
  cache->name = name;
  cache->slots.assign(kRouteSlots, mpr{});
  mpr* sentinel = &cache->slots[0];
  sentinel->next = sentinel->previous = sentinel;
  cache->free_list = nullptr;
  // Slots 1 to 999 are pushed in that order, so slot 999 is handed out first.
  for (int i = 1; i < kRouteSlots; ++i) {
    cache->slots[i].next = cache->free_list;
    cache->free_list = &cache->slots[i];
  }
}

int mp_cache_count(const MP_CACHE* cache) {
  int count = 0;
  const mpr* sentinel = &cache->slots[0];
  for (const mpr* r = sentinel->next; r != sentinel; r = r->next) ++count;
  return count;
}

// The route comes back with lock 0, so a caller that keeps it across another new_route must raise
// the lock first or it may be evicted.
mpr* xx_new_route(MP_CACHE* cache, const char* file, int line) {
  mpr* slot = cache->free_list;
  if (slot != nullptr) {
    cache->free_list = slot->next;
  } else {
    mpr* sentinel = &cache->slots[0];
    for (mpr* r = sentinel->previous; r != sentinel; r = r->previous) {
      if (r->lock == 0) {
        slot = r;
        break;
      }
    }
    if (slot == nullptr) {
      // Every route is held by someone: report the cache instead of
      // stopping the program; the resolution that asked gets no route.
      dump_route(cache);
      log_printf(LOG_ERROR, LOG_QZ, nullptr, "_new_route: every route of the %s cache is in use\n",
                 cache->name);
      return nullptr;
    }
    // Only an evicted slot is still on the ring; it must leave before the reset below wipes its
    // links, or its neighbours would keep pointing at it.
    ring_unlink(slot);
    release_slot_contents(slot);
  }
  *slot = mpr{};
  slot->in_cache = true;
  slot->checkouts.push_back({file, line});
  ring_push_front(cache, slot);
  return slot;
}

mpr* new_route2(MP_CACHE* cache, const std::u32string& lo, const std::u32string& hi) {
  mpr* route = new_route(cache);
  if (route == nullptr) return nullptr;
  route->path = {lo, hi};
  return route;
}

// The order of the ends matters: a route stored from a to b is not found by asking for b to a.
mpr* search_route_exact(MP_CACHE* cache, const std::u32string& a, const std::u32string& b) {
  mpr* sentinel = &cache->slots[0];
  for (mpr* r = sentinel->next; r != sentinel; r = r->next) {
    if (r->path.size() >= 2 && r->path.front() == a && r->path.back() == b) {
      move_to_front(cache, r);
      return r;
    }
  }
  return nullptr;
}

// With a resolved path A m1 B m2 C, asking for A to B finds positions 0 and 2 and stores A m1 B as
// a route of its own, so the next such request is an exact hit.
mpr* search_route(MP_CACHE* cache, const std::u32string& a, const std::u32string& b) {
  if (mpr* exact = search_route_exact(cache, a, b)) return exact;
  mpr* sentinel = &cache->slots[0];
  mpr* containing = nullptr;
  int from = -1, to = -1;
  for (mpr* r = sentinel->next; r != sentinel && containing == nullptr; r = r->next) {
    // A pending route holds only its two ends, so there is nothing between them to cut out.
    if (r->state != kRouteResolved) continue;
    int ia = path_find(r->path, a);
    int ib = ia < 0 ? -1 : path_find(r->path, b);
    if (ia >= 0 && ib >= 0) {
      containing = r;
      from = ia;
      to = ib;
    }
  }
  if (containing == nullptr) return nullptr;
  // Copy what is needed before the new slot may evict the containing route.
  mp_path cut = path_slice(containing->path, from, to);
  std::uint32_t modify = containing->modify, update = containing->update;
  // The containing route must survive the slot search.
  ++containing->lock;
  mpr* route = new_route(cache);
  --containing->lock;
  if (route == nullptr) return nullptr;
  route->path = std::move(cut);
  // The cut keeps the stamps of the route it came from, so it does not pass for a newer
  // confirmation.
  route->modify = modify;
  route->update = update;
  route->state = kRouteResolved;
  return route;
}

// Does not look at the lock, so the caller must know that nobody holds the route. A slot already
// on the free list has in_cache false and panics here instead of being linked in twice.
void delete_route(MP_CACHE* cache, mpr* route) {
  if (!in_slot_array(cache, route)) er_panic("_delete_route(2)");
  if (!route->in_cache) er_panic("_Delete_route(!)");
  ring_unlink(route);
  release_slot_contents(route);
  *route = mpr{};
  route->next = cache->free_list;
  cache->free_list = route;
}

void delete_route_cache(MP_CACHE* cache, const std::u32string& a, const std::u32string& b) {
  if (a == b) return;
  // Cached paths run from the smaller end to the larger, so the ends are sorted before comparing.
  const std::u32string& lo = route_strcmp(a, b) < 0 ? a : b;
  const std::u32string& hi = route_strcmp(a, b) < 0 ? b : a;
  mpr* sentinel = &cache->slots[0];
  for (mpr* r = sentinel->next; r != sentinel; r = r->next) {
    if (r->lock == 0 && r->path.size() >= 2 && r->path.front() == lo && r->path.back() == hi) {
      // The walk has to end here, because r->next now leads into the free list.
      delete_route(cache, r);
      return;
    }
  }
}

// The caller owns this heap object. Its in_cache stays false and its ring links stay null, so it
// must not be given to delete_route.
mpr* xx_copy_route(const mpr* route, const char* file, int line) {
  auto* copy = new mpr{};
  copy->state = kRouteHandedOut;
  copy->flags = route->flags;
  copy->lock = 1;
  copy->path = route->path;
  copy->modify = route->modify;
  copy->update = route->update;
  copy->wait = route->wait;
  copy->checkouts.push_back({file, line});
  return copy;
}

int path_find(const mp_path& path, const std::u32string& url) {
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] == url) return static_cast<int>(i);
  return -1;
}

// Both positions must be valid. From 4 to 2 gives nodes 4, 3, 2, and equal positions give a single
// node.
mp_path path_slice(const mp_path& path, int from, int to) {
  mp_path out;
  int step = from <= to ? 1 : -1;
  for (int i = from;; i += step) {
    out.push_back(path[i]);
    if (i == to) break;
  }
  return out;
}

// For A m1 B m2 A m3 C the first A finds its last copy at position 4, and positions 1 to 4 are
// erased, leaving A m3 C. Searching from the back means one erase per node is enough.
void path_optimization(mp_path* path) {
  for (std::size_t i = 0; i < path->size(); ++i) {
    // The last later copy of this URL ends the loop that starts here.
    for (std::size_t j = path->size(); j-- > i + 1;) {
      if ((*path)[j] == (*path)[i]) {
        path->erase(path->begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    path->begin() + static_cast<std::ptrdiff_t>(j) + 1);
        break;
      }
    }
  }
}

void dump_route(const MP_CACHE* cache) {
  std::string out = "DUMP_ROUTE\n";
  char line[256];
  std::snprintf(line, sizeof line, "::%s=%p\n", cache->name, static_cast<const void*>(cache));
  out += line;
  const mpr* sentinel = &cache->slots[0];
  for (const mpr* r = sentinel->next; r != sentinel; r = r->next) {
    std::snprintf(line, sizeof line,
                  "ENTRY sts=%i flags=%x lock=%i lwait=%i modify=%u update=%u wait=%i\n", r->state,
                  r->flags, r->lock, r->lwait, r->modify, r->update, r->wait);
    out += line;
    // A pending route's tail is a separate list: the dump shows it apart.
    std::size_t shown = r->state == kRoutePending && r->path.size() == 2 ? 1 : r->path.size();
    // URLs are appended straight to the string, so the size of the line buffer does not cut them.
    for (std::size_t i = 0; i < shown; ++i) out.append("::path=").append(route_text(r->path[i])).append("\n");
    if (shown < r->path.size()) out.append("::END ").append(route_text(r->path.back())).append("\n");
    for (const mpr_cp& cp : r->checkouts) {
      std::snprintf(line, sizeof line, "::CP %s %i\n", cp.file, cp.line);
      out += line;
    }
  }
  out += "DUMP_ROUTE END\n";
  log_printf(LOG_DEBUG, LOG_QZ, nullptr, "%s", out.c_str());
}
