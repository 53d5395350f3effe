// framedemo --tiles: the tiled vector layers (".pp" pyramids, ".til"
// tiles) load their tiles from the server as the frame draws them.
#pragma once

// Starts the tile loader and joins its lock to the collector's order.
void start_tile_loading();
// One line on standard error with the loader's counts.
void report_tile_loading();
// True while tiles are still asked for or arriving.
bool tile_loading_busy();
