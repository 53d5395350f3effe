// The draw pass's table of blocks found at its level.
#include "viewer/frame/raster/luster_block_table.h"

#include "matrix/core/matrix.h"
#include "runtime/scheduler/lthread.h"

#include <cstring>

namespace {

// Whether a walk of the matrix would still find the nodes the table holds:
// no other task has run since the last check, and the nodes are within
// the quota (over it, every look-up's ring walk gives back nodes nobody
// holds, which may cut the tree above a held node).
bool table_still_true(const luster_block_table* table) {
  return table->switches == LThread::SwitchCount() && nd_cnt <= total_ncache_size;
}

}  // namespace

void clear_block_table(luster_block_table* table) {
  std::memset(static_cast<void*>(table), 0, sizeof *table);
  table->switches = LThread::SwitchCount();
}

void release_block_table(luster_block_table* table) {
  for (int k = 0; k < table->count; ++k) release_lookup_cache(&table->slots[k]);
  // Releasing may wait for the matrix lock: the count is read after it.
  clear_block_table(table);
}

void check_block_table(luster_block_table* table) {
  if (!table_still_true(table)) release_block_table(table);
}

void keep_in_block_table(luster_block_table* table, luster_lookup_cache* cache) {
  check_block_table(table);
  luster_lookup_cache* slot;
  if (table->count < luster_block_table::kSlots) {
    slot = &table->slots[table->count++];
  } else {
    slot = &table->slots[table->next];
    table->next = (table->next + 1) % luster_block_table::kSlots;
    release_lookup_cache(slot);
    // The release may have let another task run.
    if (!table_still_true(table)) {
      release_block_table(table);
      slot = &table->slots[table->count++];
    }
  }
  *slot = *cache;
  std::memset(static_cast<void*>(cache), 0, sizeof *cache);
}

bool take_from_block_table(luster_block_table* table, luster_lookup_cache* cache, std::int32_t level, std::int32_t x,
                           std::int32_t y) {
  check_block_table(table);
  for (int k = 0; k < table->count; ++k) {
    luster_lookup_cache& e = table->slots[k];
    if (e.level != level || x < e.x0 || x >= e.x1 || y < e.y0 || y >= e.y1) continue;
    *cache = e;
    // The last entry fills the gap; the replacement order starts again.
    e = table->slots[--table->count];
    std::memset(static_cast<void*>(&table->slots[table->count]), 0, sizeof table->slots[0]);
    table->next = 0;
    return true;
  }
  return false;
}
