// What the draw matrices keep per tiled vector resource beside its entry:
// the root tile, the draw counter, the first resolution limit and the
// tile-id map of the QN tiles.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

struct resource_entry;
struct draw_matrix;

struct dm_resource {
  draw_matrix* root = nullptr;
  std::int32_t draw_counter = 0;
  // A non-zero limit: the tile choice replaces a tile of this resource by
  // one of a resource whose limit is smaller (see get_next_dm1).
  float first_resolution_limit = 0;
  // Tile codes to fresh object ids (compared as signed numbers), and the
  // last id handed out.
  std::map<std::int32_t, std::int32_t> tile_ids;
  std::int32_t last_tile_id = 0;
  // The QN tile being applied, and the objects each tile made: a
  // discarded tile takes its objects with it, so that asking for it again
  // makes them anew instead of beside the old ones.
  draw_matrix* applying = nullptr;
  std::map<draw_matrix*, std::vector<std::uint32_t>> tile_objects;
};

// The resource's record, made on first use; null for null.
dm_resource* dm_resource_of(resource_entry* resource);
// Forgets the record (its tiles must be freed first).
void drop_dm_resource(resource_entry* resource);
// Every record, for the collector and the purge.
const std::map<resource_entry*, dm_resource>& dm_resources();

// ---- Tile ids ----

// last + 256, or 256 when that is not positive (the count wrapped).
std::int32_t _new_tile_id(resource_entry* resource);
// The id mapped to the code, or a new one entered for it.
std::int32_t _get_tile_id(resource_entry* resource, std::int32_t code);
// Empties the map; the last id stays, so ids keep growing.
void _reset_tile_id(resource_entry* resource);
// Routes the codes of the QN tiles' "mark" and "information" tags through
// the map (once; the tile loading's start-up); an id handed out while a
// tile is being applied is filed under that tile.
void install_tile_ids();
