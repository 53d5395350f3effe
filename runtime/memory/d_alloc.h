// The debug allocator: every block outside the collected heap is charged to
// the source site (file, line) that allocated it. The allocator keeps the
// live bytes per site and in total, stops the program on a second free of a
// block, reports the sites holding most memory every 30 seconds and asks the
// registered caches to give memory back when the total nears the budget.
#pragma once

#include <cstddef>
#include <cstdint>

// Creates the allocator's lock, arms the 30-second site report and starts
// the purge task. Stops the program when anything was allocated before.
void init_d_alloc();

// Uncleared bytes charged to (file, line); `file` must be constant text.
// Running out of memory stops the program.
void* xx_d_alloc(std::int32_t size, const char* file, int line);
// count * size bytes cleared to 0.
void* xx_d_calloc(std::int32_t count, std::int32_t size, const char* file, int line);
// Null: a new block charged to the allocator's own site. Otherwise resizes
// the block (its site keeps it); null when the platform cannot resize, the
// old block then stays as it was.
void* d_re_alloc(void* pointer, std::int32_t size);
// Frees a live block; anything else (a second free, a pointer that never
// came from here) stops the program.
void xx_d_f_ree(void* pointer, const char* file, int line);
// Live bytes plus the nominal overheads of blocks and site records.
std::int64_t get_d_used_memory();

#define d_alloc(size) xx_d_alloc((size), __FILE__, __LINE__)
#define d_calloc(count, size) xx_d_calloc((count), (size), __FILE__, __LINE__)
#define d_f_ree(pointer) xx_d_f_ree((pointer), __FILE__, __LINE__)

// One allocation site. Records are never freed, so a pointer to one stays
// valid for the whole run (its counts may change under the reader).
struct mem_site {
  mem_site* next;         // bucket link
  const char* file;       // as the caller gave it
  std::int32_t line;
  std::int32_t live_bytes;  // sum of the sizes of the site's live blocks
  mem_site* report_link;  // chain of the sites kept while a report is built
};
// Iterates over all sites: null gives the first, a site the one after it;
// null at the end.
mem_site* get_mem_debug_list(mem_site* site);

// A cache that can give memory back, registered by its owner.
struct mem_purge {
  // 0 when the entry can purge now, with its cost stored through `cost`.
  int (*check)(std::int32_t* cost);
  // Asked to give back about `bytes`.
  void (*purge)(std::int64_t bytes);
  mem_purge* next;
};
// Puts the entry at the head of the purge list; the owner keeps it alive.
void set_mem_purge(mem_purge* entry);
