/*
 * Passes every switch and purge on to the routing cache before the resource cache; the whole flag
 * word goes to both, unmasked.
 */
#include "store/control/rcache.h"

#include "store/rcache/rs_cache.h"
#include "store/routing/rt_cache.h"

namespace {
std::uint32_t g_flags = 0;
}

void enable_rcache(std::uint32_t flags) {
  g_flags = flags;
  enable_rt_cache(flags);
  enable_rs_cache(flags);
}

std::uint32_t get_rcache_flags() { return g_flags; }

void disable_rcache() {
  disable_rt_cache();
  disable_rs_cache();
}

void purge_rcache(const std::u32string& url) {
  purge_rt_cache(url);
  purge_rs_cache(url);
}
