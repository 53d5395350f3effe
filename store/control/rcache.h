// The cache flag word and the operations that reach both disk caches.
//   0x1 routing cache: store routes      0x2 routing cache: look routes up
//   0x4 resource cache: store            0x8 resource cache: look up
#pragma once

#include <cstdint>
#include <string>

void enable_rcache(std::uint32_t flags);
std::uint32_t get_rcache_flags();
// Switches both caches off (closing their files); the word stays.
void disable_rcache();
// Drops the URL from the routing cache, then from the resource cache.
void purge_rcache(const std::u32string& url);
