// The raster row of the resource table: a raster resource draws its
// colour cells from the matrix that holds it at several resolutions,
// choosing the level by the view's density; the point operation answers
// clicks inside the image; the exit lock stops running passes.
#pragma once

#include "matrix/core/matrix.h"
#include "viewer/frame/frame_types.h"
#include "viewer/resource/registry/registry.h"

#include <cstdint>

// The node block the last look-up of a draw pass found: consecutive
// points in it are answered without asking the matrix.
struct luster_lookup_cache {
  std::int32_t x0, y0, x1, y1;  // level-0 pixels covered, x1 and y1 exclusive
  std::int32_t level;
  std::int32_t block_bits;
  std::int32_t size0, size1;    // the block's sizes
  matrix_node* node;            // its channel lock and reference held; null when empty
  const std::uint32_t* data;
};

// The coarsest level whose density pitch / 2^L still reaches the largest
// weight w, at most levels - 1; 0 when w >= pitch / 2.
std::int32_t luster_level_for(float largest_weight, float pitch, std::int32_t levels);

// The colour of level-0 pixel (x, y) at level L, or at the nearest coarser
// level with data; *level_out gets the level read (the matrix's level
// count when none had data).
std::uint32_t get_mtx_data(luster_lookup_cache* cache, resource_entry* resource, std::int32_t level, std::int32_t x,
                           std::int32_t y, std::int32_t* level_out);
// Releases the cached node.
void release_lookup_cache(luster_lookup_cache* cache);

int draw_pixel_data(frame_context* frame, resource_entry* resource, draw_request* request, const resource_ops*);
int get_point_pixel_data(point_context* frame, resource_entry* resource, point_request* request, const resource_ops*);
int exit_lock_luster(resource_entry* resource, void* value, const resource_ops*);
// Opens the raster's matrix by its layer kind: CR ('0'-'2') or R64 ('B',
// 'G', 'P'). A kind no opener knows records the resource's error and
// leaves it without a matrix.
void luster_open_matrix(resource_entry* resource, int levels);

// Raster start-up: the raster env and lock, the row's operations, the
// one-second collection tick and the old matrices' queues and task.
void init_luster_r64();
void pixel_gc_tick(std::intptr_t);

// The most points the draw pass colours at once: 8 where the processor
// has AVX2, else 4 (SSE2); 1 colours point by point. Tests set it to hold
// the widths to each other.
extern int luster_draw_lanes;

// The frame's moving test of a pass (replaceable by tests).
using luster_moved_fn = int (*)(daviri_flame* frame, std::int32_t layer_id);
extern luster_moved_fn luster_moved;
