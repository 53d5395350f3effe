// The blocks a draw pass has already found at the level it draws, kept
// with their locks held: a row of points crosses the same few blocks row
// after row, and a point that comes back to one of them is answered from
// here instead of by a walk of the matrix under its lock. A walk would
// find the very node again as long as the matrix is unchanged, which is
// as long as no other task has run (tasks switch only where they wait)
// and no look-up had to give nodes back for the memory quota; outside
// that the table empties itself.
#pragma once

#include "viewer/frame/raster/raster_row.h"

#include <cstdint>

struct luster_block_table {
  static constexpr int kSlots = 16;
  luster_lookup_cache slots[kSlots];
  int count;
  int next;                 // the slot the next entry takes once all are full
  std::uint64_t switches;   // the scheduler's switch count when last checked
};

// An empty table.
void clear_block_table(luster_block_table* table);
// Releases every node held and empties the table.
void release_block_table(luster_block_table* table);
// Empties the table when the matrix may have changed since it was last
// checked.
void check_block_table(luster_block_table* table);
// Takes over the cache's node (the cache is left empty), releasing the
// oldest entry when the table is full.
void keep_in_block_table(luster_block_table* table, luster_lookup_cache* cache);
// Moves the entry at `level` whose block holds level-0 pixel (x, y) into
// the empty cache and answers true; false when there is none.
bool take_from_block_table(luster_block_table* table, luster_lookup_cache* cache, std::int32_t level, std::int32_t x,
                           std::int32_t y);
