// One draw pass over a vector resource's rectangle: the level choice of
// the pyramid kinds, the tiles of a level that meet the rectangle, and
// the list of objects to draw (meeting the rectangle, visible at the
// level, in unsigned code order, pinned while the pass draws them).
#pragma once

#include "viewer/resource/geometry/geometry.h"
#include "viewer/vector/vector_object.h"

#include <cstdint>
#include <vector>

struct level_choice {
  bool draw = false;       // false: the rectangle is skipped
  std::int32_t level = 0;  // the resource's current level
  std::int32_t tile_level = 0;  // the level whose tiles are asked for
};

// For kind 2 (pyramid) and 3 (tiles): the level for the sample's mean
// resolution `reso` with the resource's base resolution and level count,
// then the tile level that keeps the rectangle's tiles at 100 or fewer,
// held at the last level. Kind 1 draws at level 0.
level_choice choose_draw_level(std::int32_t kind, double reso, double base_resolution, std::int32_t levels,
                               const qz_point* pitches, const qz_rect& rect);

// The tiles (column, row from the origin) of a level's pitch that meet
// the rectangle, at most `max` of them, row by row.
struct tile_index {
  std::int64_t column, row;
};
std::vector<tile_index> level_tiles(const qz_rect& rect, const qz_point& origin, const qz_point& pitch,
                                    std::size_t max);

// Where a draw pass over a tiled resource asks for the tiles of its
// rectangle at the tile level (the tile loader; null: nobody loads
// tiles). Called with the resource's pdb lock held; adds the tiles still
// missing to *missing.
struct resource_entry;
extern void (*tile_want_hook)(resource_entry* resource, const qz_rect& rect, std::int32_t tile_level,
                              std::int32_t requester, std::int32_t* missing);

// The objects meeting the rectangle and visible at the level, sorted by
// code (unsigned) and pinned.
std::vector<vector_object*> collect_draw_list(vector_store* store, const qz_rect& rect, std::int32_t level);
// Unpins what collect_draw_list pinned.
void release_draw_list(const std::vector<vector_object*>& list);
