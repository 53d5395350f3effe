/*
 * Looks up, stores and removes resolved routes, wrapping the file work in a fixed lock sequence.
 * An operation first takes the local lock through lock_usable, then a read or write lock through
 * lock_and_open, which also opens the file, and ends with finish. Damage found on the way takes
 * the file out of use, and the remake that follows an unlock is what lets later calls start again.
 * The block, the open file and the header are shared by all these functions, so list and tree
 * helpers are called only between lock_and_open and finish.
 */
#include "store/routing/rt_cache.h"

#include "store/control/cache_folder.h"
#include "store/routing/rt_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// True means the local lock is held on return; false means it has been released. A negative state
// gets a remake with the lock released, and the loop then checks the state again under a fresh
// lock.
bool lock_usable() {
  for (;;) {
    local_lock_rcache(&routing_cache);
    if (routing_cache.state == kCacheOff) {
      unlock_rcache(&routing_cache);
      return false;
    }
    if (routing_cache.state > 0) return true;
    unlock_rcache(&routing_cache);
    remake_rt_cache();
    if (routing_cache.state < 0) return false;
  }
}

// Upgrades, then opens the file, remaking a missing or unusable one once.
// False (unlocked) when the cache cannot be had for this operation.
bool lock_and_open(int (*lock)(rcache_blk*, const char*, int)) {
  for (int attempt = 0;; ++attempt) {
    if (lock(&routing_cache, __FILE__, __LINE__) != 0) {
      unlock_rcache(&routing_cache);
      return false;
    }
    if (rc_p == nullptr) _open_rt_cache();
    if (routing_cache.state > 0 && rc_p != nullptr) return true;
    unlock_rcache(&routing_cache);
    remake_rt_cache();
    // The lock was just released, so a second attempt must take the local lock again through
    // lock_usable. After a failure on the second attempt the caller gets false with nothing held.
    if (attempt > 0 || !lock_usable()) return false;
  }
}

void finish() {
  unlock_rcache(&routing_cache);
  remake_rt_cache();
}

std::uint32_t list_head(favt* node) {
  std::uint32_t first;
  std::memcpy(&first, node->key, 4);
  return first;
}

void disable_locked() {
  _close_rt_cache();
  routing_cache.state = kCacheOff;
  flush_general_lock(&routing_cache);
}

}  // namespace

std::optional<rt_route> get_rt_cache(const std::u32string& a, const std::u32string& b) {
  if ((rt_rcache_flags & 0x2) == 0 || !lock_usable()) return std::nullopt;
  // A look-up writes nothing, so it needs no write-in-progress mark.
  if (!lock_and_open(x_rlock_rcache)) return std::nullopt;
  std::optional<rt_route> result;
  favt* na = get_rt_url(a);
  // Reading the tree for the first URL may find damage and drop the file, so rc_p is tested before
  // the second search.
  favt* nb = rc_p != nullptr ? get_rt_url(b) : nullptr;
  if (na != nullptr && nb != nullptr) {
    const std::uint32_t fa = list_head(na), fb = list_head(nb);
    std::vector<rt_element> la, lb;
    if (get_rt_cache_list(fa, &la) && get_rt_cache_list(fb, &lb)) {
      // Both lists run newest first, so the first shared position is the newest route through both
      // URLs. They may lie anywhere on its path and in either order.
      const std::uint32_t hit = first_common(la, lb, false);
      rt_route route;
      if (hit != 0 && get_hit_data(hit, &route)) result = route;
    }
  }
  finish();
  return result;
}

int set_rt_cache(rt_route* route) {
  if (route->path.size() < 2) return -1;
  // An empty URL would be stored as a lone zero word, which route_urls refuses as damage when the
  // record is read back.
  for (const std::u32string& url : route->path)
    if (url.empty()) return -1;
  if (!lock_usable()) return -1;
  route->update = rcache_now();
  if (!lock_and_open(x_wlock_rcache)) return -1;
  int result = -1;
  const std::int64_t old = search_strict_route(route->path.front(), route->path.back());
  // Zero means no route with these ends, a positive value is the one to replace, and -1 is damage,
  // which ends the call with nothing stored.
  if (old >= 0 && (old == 0 || delete_rt_cache_data(static_cast<std::uint32_t>(old)))) {
    const std::int64_t position = save_rt_cache_data(*route);
    bool ok = position > 0;
    // One element per distinct URL: a path that passes a URL twice still
    // gives that URL's list one element for the route.
    std::vector<std::u32string> seen;
    for (std::size_t i = 0; ok && i < route->path.size(); ++i) {
      const std::u32string& url = route->path[i];
      if (std::find(seen.begin(), seen.end(), url) != seen.end()) continue;
      seen.push_back(url);
      const bool end = url == route->path.front() || url == route->path.back();
      ok = insert_rt_cache_list(url, {static_cast<std::uint32_t>(position), route->update, end ? kRtEndFlag : 0});
    }
    // This also raises the route count in the header, so it must come before the limit loop below.
    ok = ok && insert_rt_timer(route->update, static_cast<std::uint32_t>(position));
    // At most ten routes go per call. With the limit lowered to 25 below the count, three further
    // stores bring it down: 26 to 16, 17 to 7, 8 to 0 above the limit.
    for (int removed = 0; ok && removed < 10 && rt_cache_header.routes > max_rt_cache_counter; ++removed)
      ok = purge_rt_cache_data();
    if (ok) result = 0;
  }
  finish();
  return result;
}

void purge_rt_cache(const std::u32string& url) {
  if (!lock_usable()) return;
  if (!lock_and_open(x_wlock_rcache)) return;
  favt* node = get_rt_url(url);
  if (node != nullptr) {
    // A copy of the whole list is walked, because each delete rewrites or frees this URL's list in
    // the file.
    std::vector<rt_element> list;
    if (get_rt_cache_list(list_head(node), &list))
      for (const rt_element& element : list)
        if (!delete_rt_cache_data(element.position)) break;
  }
  finish();
}

void flush_rt_cache() {
  local_lock_rcache(&routing_cache);
  _close_rt_cache();
  flush_general_lock(&routing_cache);
  unlock_rcache(&routing_cache);
}

void enable_rt_cache(std::uint32_t flags) {
  local_lock_rcache(&routing_cache);
  // Either low bit keeps the cache on, but look-ups also ask for bit 1: with flags 1 routes can be
  // stored while get_rt_cache finds nothing.
  if ((flags & 0x3) != 0)
    new_rcache_blk(&routing_cache, "routing.rch", _close_rt_cache);
  else
    disable_locked();
  rt_rcache_flags = flags;
  unlock_rcache(&routing_cache);
}

void disable_rt_cache() {
  local_lock_rcache(&routing_cache);
  disable_locked();
  rt_rcache_flags = 0;
  unlock_rcache(&routing_cache);
}

rcache_blk* rt_cache_block() { return &routing_cache; }

std::optional<rt_header> rt_open_header() {
  if (rc_p == nullptr) return std::nullopt;
  return rt_cache_header;
}

// Removes nothing by itself; later set_rt_cache calls apply the new limit.
void set_max_rt_cache_counter(std::uint32_t limit) { max_rt_cache_counter = limit; }
