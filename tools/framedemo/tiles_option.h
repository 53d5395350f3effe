// framedemo --tiles: the tiled vector layers (".pp" pyramids, ".til"
// tiles) load their tiles from the server as the frame draws them.
#pragma once

#include <string>

// Starts the tile loader and joins its lock to the collector's order.
void start_tile_loading();
// One line on standard error with the loader's counts.
void report_tile_loading();
// True while tiles are still asked for or arriving.
bool tile_loading_busy();
// Tile requests sent and tile replies applied so far (--step-times tells
// from them when a view's first tiles were drawn).
long long tile_requests_sent();
long long tile_replies_applied();
// The level each pyramid resource drew last, finest 0 ("-" without one):
// which shoreline a step's picture holds.
std::string pyramid_levels_drawn();

// --soak SECONDS: the script runs lap after lap for that long while a task
// runs the collector every second and forces a tile purge every tenth
// second (each purge's tile counts go to standard error).
void start_soak();
void stop_soak();
// Once every frame is closed: waits (up to a minute) until the loader has
// freed the tiles no frame shows, collects, and prints the object memory
// at the start, its peak and now, the tiles left and the heap's block
// count.
void finish_soak();
