// Giving memory back: the purge task asks the registered caches to purge
// when the used total nears the memory budget.
#pragma once

#include "runtime/memory/d_alloc.h"

#include <cstdint>

// Purging starts when the used total reaches `start` and goes on until it
// is at or below `target`.
struct mem_purge_levels {
  std::int64_t start;
  std::int64_t target;
};
// The levels for a memory budget: a third and a half of what is left above
// 25 MiB.
mem_purge_levels purge_levels_for(std::int64_t budget);

// The entry whose check says it can purge now at the lowest cost (the first
// among equal costs); null when none can.
mem_purge* cheapest_mem_purge(mem_purge* list);

// The registered entries, newest first.
mem_purge* mem_purge_list();

// Asks the cheapest entry again and again until the used total is at or
// below `target`, starting from the total `used`. Stops early when no entry
// can purge, or when a purge gave nothing back (asking again at once would
// only spin).
void purge_down_to(std::int64_t used, std::int64_t target);

// The purge task (priority 0): every 5 s, compares the used total with the
// levels of the current budget and purges when it reached the start level.
void memory_debug_task(void* argument);
