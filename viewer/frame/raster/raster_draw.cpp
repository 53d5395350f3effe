// Drawing a raster resource: each point of the draw request reads the
// colour cell of its level-0 pixel at the level the view's density asks
// for, or at the deepest coarser level already loaded, through a one-node
// look-up cache that spares the matrix most look-ups.
#include "viewer/frame/raster/raster_row.h"

#include "matrix/old/old_tiles.h"
#include "matrix/types/descriptors.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/panic.h"
#include "viewer/frame/gesture/lookups.h"
#include "viewer/resource/raster/luster_env.h"

#include <cmath>
#include <cstring>

luster_moved_fn luster_moved = &get_mov_flag;

namespace {

constexpr std::int32_t kUint32VectorCode = kMxUint32 | kMxVectorFlag;

matrix* matrix_of(resource_entry* resource) { return static_cast<matrix*>(resource->luster.tile_matrix); }

std::uint32_t cached_cell(const luster_lookup_cache* cache, const matrix* m, std::int32_t x, std::int32_t y) {
  const std::int32_t ix = (x - cache->x0) >> (cache->level * m->divide_bits[0]);
  const std::int32_t iy = (y - cache->y0) >> (cache->level * m->divide_bits[1]);
  // A block smaller than its node's area (an edge node, or data that came
  // short) has no colour beyond its sizes.
  if (ix >= cache->size0 || iy >= cache->size1) return kNoColourCell;
  return cache->data[ix + static_cast<std::int64_t>(iy) * cache->size0];
}

// rintf (round half to even in the default rounding mode) without a call
// into the library: adding and taking off 1.5 x 2^23 leaves the nearest
// integer for |v| below 2^22; larger values take rintf.
inline std::int32_t rint_to_int(float v) {
  constexpr float kMagic = 12582912.0f;
  if (!(std::fabs(v) < 4194304.0f)) return static_cast<std::int32_t>(std::rintf(v));
  const float shifted = v + kMagic;
  return static_cast<std::int32_t>(shifted - kMagic);
}

}  // namespace

std::int32_t luster_level_for(float w, float p, std::int32_t levels) {
  if (w >= p / 2) return 0;
  std::int32_t level = 0;
  float q = p;
  while (w <= q && level < levels) {
    q /= 2;
    ++level;
  }
  return level - 1;
}

void release_lookup_cache(luster_lookup_cache* cache) {
  if (cache->node != nullptr) {
    matrix_node_channel_unlock(cache->node, 0);
    unlock_node(cache->node, nullptr);
  }
  std::memset(cache, 0, sizeof *cache);
}

std::uint32_t get_mtx_data(luster_lookup_cache* cache, resource_entry* resource, std::int32_t level, std::int32_t x,
                           std::int32_t y, std::int32_t* level_out) {
  matrix* m = matrix_of(resource);
  if (cache->node != nullptr) {
    if (cache->level == level && cache->x0 <= x && x < cache->x1 && cache->y0 <= y && y < cache->y1)
      return cached_cell(cache, m, x, y);
    release_lookup_cache(cache);
  }
  if (m == nullptr) {
    *level_out = 0;
    return kNoColourCell;
  }
  dim_code code[3] = {level, x, y};
  int r = 0;
  matrix_node* node = nullptr;
  void* block = get_matrix_node_channel(&r, &node, m, code, 1, 1, 0, nullptr);
  if (block == nullptr) {
    std::memset(cache, 0, sizeof *cache);
    *level_out = m->total_levels;
    return kNoColourCell;
  }
  const std::int64_t k = node->code[0];
  const int s0 = m->block_bits[0] + static_cast<int>(k) * m->divide_bits[0];
  const int s1 = m->block_bits[1] + static_cast<int>(k) * m->divide_bits[1];
  const std::int64_t x0 = node->code[1] & ~((std::int64_t{1} << s0) - 1);
  const std::int64_t y0 = node->code[2] & ~((std::int64_t{1} << s1) - 1);
  const std::int64_t x1 = std::min<std::int64_t>(x0 + (std::int64_t{1} << s0), static_cast<std::int64_t>(m->pixel_sizes[0]));
  const std::int64_t y1 = std::min<std::int64_t>(y0 + (std::int64_t{1} << s1), static_cast<std::int64_t>(m->pixel_sizes[1]));
  if (x < x0 || x >= x1 || y < y0 || y >= y1) er_panic("get_mtx_data");
  cache->node = node;
  cache->x0 = static_cast<std::int32_t>(x0);
  cache->y0 = static_cast<std::int32_t>(y0);
  cache->x1 = static_cast<std::int32_t>(x1);
  cache->y1 = static_cast<std::int32_t>(y1);
  cache->level = static_cast<std::int32_t>(k);
  cache->block_bits = m->block_bits[0];
  // Channel 1 holds colour cells; a block of another kind has none.
  const bool cells = vec_code(block) == kUint32VectorCode && vec_dims(block) == 2;
  cache->size0 = cells ? vec_size(block, 0) : 0;
  cache->size1 = cells ? vec_size(block, 1) : 0;
  cache->data = reinterpret_cast<const std::uint32_t*>(vec_data(block));
  *level_out = cache->level;
  return cached_cell(cache, m, x, y);
}

int draw_pixel_data(frame_context*, resource_entry* resource, draw_request* request, const resource_ops*) {
  pixel_map_r64& raster = resource->luster;
  if (raster.exit_lock != 0) return 0;
  // Requests without points (the plot layers') have no cells to fill; a
  // raster whose kind no opener knows has no matrix.
  if (request->points == nullptr || request->weights == nullptr || request->colours == nullptr) return 0;
  if (raster.tile_matrix == nullptr) return 0;
  if (luster_moved(request->frame, request->layer_id) != 0) return 0;
  const float pitch = raster.resolution;
  request->resolution_met = pitch;
  if (request->count > 0 && request->points != nullptr) {
    const qz_point& middle = request->points[request->count / 2];
    request->resolution_point[0] = middle.x;
    request->resolution_point[1] = middle.y;
  }
  ++raster.request_word;
  request->content |= 0x4000;
  float largest = -1.0f;
  for (std::int32_t i = 0; i < request->count; ++i) largest = std::max(largest, request->weights[i]);
  const std::int32_t level = luster_level_for(largest, pitch, raster.levels);
  const std::int32_t width = raster.widths[0], height = raster.heights[0];
  matrix* m = static_cast<matrix*>(raster.tile_matrix);

  i_lock_task(luster_lock);
  luster_lookup_cache cache{};
  std::int32_t found = level;
  int reuse = 0;
  std::uint32_t second = matrix_now();
  const int shift0 = m != nullptr ? m->divide_bits[0] : 0, shift1 = m != nullptr ? m->divide_bits[1] : 0;
  const qz_point* points = request->points;
  const float* weights = request->weights;
  std::uint32_t* colours = request->colours;
  // Set by another task's exit operation while this pass runs.
  const volatile std::int32_t* exit_flag = &raster.exit_lock;
  bool put = false;
  for (std::int32_t i = 0; i < request->count && *exit_flag == 0; ++i) {
    // The moving test once a second: the clock is read every 1024 points.
    if ((i & 1023) == 0) {
      const std::uint32_t now = matrix_now();
      if (now != second) {
        second = now;
        if (luster_moved(request->frame, request->layer_id) != 0) break;
      }
    }
    if (weights[i] < 0) continue;
    const std::int32_t px = rint_to_int(points[i].x * pitch);
    const std::int32_t py = rint_to_int(points[i].y * pitch);
    if (px < 0 || py < 0 || px >= width || py >= height) continue;
    std::uint32_t colour;
    if (reuse != 0 && cache.x0 <= px && px < cache.x1 && cache.y0 <= py && py < cache.y1 && cache.node != nullptr &&
        cache.level == found) {
      // The same block as the last point: the shifts of the slow path,
      // level times the divide bits, without the matrix.
      const std::int32_t ix = (px - cache.x0) >> (cache.level * shift0);
      const std::int32_t iy = (py - cache.y0) >> (cache.level * shift1);
      colour = ix < cache.size0 && iy < cache.size1 ? cache.data[ix + static_cast<std::int64_t>(iy) * cache.size0]
                                                     : kNoColourCell;
      if (++reuse == 100) reuse = 0;
    } else {
      colour = get_mtx_data(&cache, resource, level, px, py, &found);
      if (found != level) ++request->missing;
      ++reuse;
    }
    colours[i] = colour;
    put = true;
  }
  if (put) request->content |= kDrawPutSomething;
  release_lookup_cache(&cache);
  i_unlock_task(luster_lock, "draw_pixel_data");
  return 0;
}
