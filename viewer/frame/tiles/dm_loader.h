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

// Whether a frame still shows the resource (its tiles stay while one
// does). Installed by the viewer, which knows the frames; without it
// tiles go only by the purge.
using dm_shown_check = bool (*)(resource_entry* resource);
void set_dm_shown_check(dm_shown_check check);
// Frees the matrices (tiles, points and the objects they made) of the
// tiled resources no frame shows, under the exclusive load flag; a
// resource with a request out, or an object a draw holds, is left for a
// later turn. The scan task runs it every 2 seconds while tiles exist.
// Returns the number of resources whose matrix went.
int dm_free_unshown();

// Counts of the loader, for tests and the demo's log.
struct dm_loader_counts {
  std::int64_t requests = 0, ok = 0, large = 0, failed = 0, skipped = 0, scans = 0, unshown_freed = 0;
  // Replies whose data reached the resource (stage 3 done well).
  std::int64_t applied = 0;
};
const dm_loader_counts& dm_counts();
dm_loader_counts& dm_counts_to_update();
// True while a request is being sent or is in the pipes, or a fresh tile
// is wanted.
bool dm_loading_busy();
