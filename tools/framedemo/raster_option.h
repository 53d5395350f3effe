// framedemo --raster PATH: a raster resource of the server (CR or R64
// over the world's longitude and latitude) shown as a layer of the frame
// over the base, its image placed by a linear step from the base's
// degrees to the raster's own (longitude + 180 across, 90 - latitude
// down), its tiles fetched through the old matrices as the frame draws.
#pragma once

#include "viewer/resource/chains/mh.h"
#include "viewer/resource/entry/resource_entry.h"

// The raster row and the old matrices.
void start_raster_row();
// The disk-cache folder (--cache DIR): resources get file ids there and
// the raster matrices keep their decoded nodes in ".mtx" files.
void use_cache_folder(const char* dir);
// Saves the raster matrices' nodes and closes them (the quit's last step).
void close_raster_matrices();
// The step from the base's degrees to the raster's coordinates.
mh* raster_chain();
// One line on standard error: requests sent, replies stored, failures.
void report_raster_loading();
// True while node requests are outstanding.
bool raster_loading_busy();
