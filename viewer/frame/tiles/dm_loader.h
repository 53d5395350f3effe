// Loading the tiles of the tiled vector resources: the scan task picks
// the next wanted tile, sends its request and applies the reply; it also
// runs the purge when memory runs short.
#pragma once

#include "viewer/resource/geometry/geometry.h"

#include <cstdint>

struct resource_entry;
struct draw_matrix;

// Creates dm_lock, empties the ring, starts dm_scan_task (priority 4) and
// registers the memory purge entry. Once; later calls change nothing.
void init_draw_matrix();

// A draw pass over a tiled resource's rectangle at the tile level: the
// resource's draw counter advances and the tiles are wanted. Called with
// the resource's pdb lock held (dm_lock is taken after it).
void want_tiles(resource_entry* resource, const qz_rect& rect, std::int32_t tile_level, std::int32_t requester,
                std::int32_t* missing);

// Asks the scan task for a scan and waits until it has run.
void dm_gc_obj(std::int64_t bytes);
// The access time of the least recently wanted non-root tile; 0, or -1
// when there is none.
int dm_last_access(std::int32_t* time);

// One scan: wait until nothing streams in, abort what is still coming,
// take the exclusive load flag from the apply stage, discard to the 0.75
// target with the discarded tiles' points.
void dm_resource_scan();

// Counts of the loader, for tests and the demo's log.
struct dm_loader_counts {
  std::int64_t requests = 0, ok = 0, large = 0, failed = 0, skipped = 0, scans = 0;
};
const dm_loader_counts& dm_counts();
dm_loader_counts& dm_counts_to_update();
// True while a request is being sent or is in the pipes, or a fresh tile
// is wanted.
bool dm_loading_busy();
