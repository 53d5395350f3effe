// The routing cache's operations: the newest stored route through two
// URLs, storing a resolved route, dropping every route through a URL, and
// closing the file at the end of a batch.
#pragma once

#include "store/control/rcache_blk.h"
#include "store/routing/rt_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A route between coordinate URLs as the cache keeps it; routing turns it
// into its own route object.
struct rt_route {
  std::int32_t state = 1;             // a copy read back has state 3
  std::uint32_t modify = 0;
  std::uint32_t update = 0;           // stamped by set_rt_cache
  std::vector<std::u32string> path;   // first to last
};

inline constexpr std::int32_t kRouteCopy = 3;

std::optional<rt_route> get_rt_cache(const std::u32string& a, const std::u32string& b);
// Stores a route of at least two URLs, replacing a stored one with the
// same two ends; stamps its update time. 0, or -1 when nothing was stored.
int set_rt_cache(rt_route* route);
void purge_rt_cache(const std::u32string& url);
void flush_rt_cache();
void enable_rt_cache(std::uint32_t flags);
void disable_rt_cache();

// For the tests and tools: the block, the header of the open file, the
// number of list records and elements of a URL's list, the route limit.
rcache_blk* rt_cache_block();
std::optional<rt_header> rt_open_header();
std::optional<std::pair<int, int>> rt_list_shape(const std::u32string& url);
void set_max_rt_cache_counter(std::uint32_t limit);
