// The redraw of a plane layer: the frame is walked in blocks of about
// 65,536 cells in a spiral from the centre; each block's stale cells are
// drawn by the resource with the frame lock released and copied back
// under it, shifted by any move made meanwhile, or thrown away after a
// zoom.
#include "viewer/frame/std_e2d.h"

#include "viewer/frame/e2d_plot.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/view_step.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/system/panic.h"
#include "viewer/resource/maps/map_types.h"

#include <cmath>
#include <cstring>
#include <vector>

std::int32_t spiral_count = 0;

redraw_blocks set_redraw_pixel(int width, int height) {
  const double scale = std::sqrt(65536.0 / (static_cast<double>(width) * height));
  redraw_blocks b;
  b.bw = static_cast<int>(scale * width);
  b.bh = static_cast<int>(scale * height);
  b.ox = width / 2 - b.bw / 2;
  b.oy = height / 2 - b.bh / 2;
  return b;
}

int inc_xy(int* px, int* py) {
  int& x = *px;
  int& y = *py;
  if (x == 0 && y == 0) {
    x = 1;
    y = -1;
    return 1;
  }
  if (y < 0 && -y >= x && y < x) {
    --x;
  } else if (x < 0 && y >= x && y < -x) {
    ++y;
  } else if (y > 0 && x >= -y && x < y) {
    ++x;
  } else {
    --y;
    if (x == -y) {
      ++x;
      --y;
      return 1;
    }
  }
  return 0;
}

namespace {

// All ones when the condition holds, else 0.
inline std::uint32_t all_if(bool condition) { return 0u - static_cast<std::uint32_t>(condition); }

// One row of a block copied back into the layer: cells with a weight
// below 0 are left alone; a draw that left a point or weight not a number
// gives no colour. Written in masks, the floats' classes read from their
// bits, so that the row runs on vector registers; a cell left alone is
// written back unchanged. Answers whether any cell was written.
__attribute__((target_clones("avx2", "default"))) bool copy_row(std::uint32_t* __restrict pixels,
                                                                 std::uint8_t* __restrict dirty,
                                                                 const std::uint32_t* __restrict colours,
                                                                 const float* __restrict weights,
                                                                 const qz_point* __restrict points, int n) {
  constexpr std::uint32_t kExponent = 0x7f800000u;
  std::uint32_t wrote = 0;
  for (int x = 0; x < n; ++x) {
    std::uint32_t wb, px, py;
    std::memcpy(&wb, &weights[x], 4);
    std::memcpy(&px, &points[x].x, 4);
    std::memcpy(&py, &points[x].y, 4);
    const std::uint32_t nan = all_if((wb & 0x7fffffffu) > kExponent);
    // Kept unless below 0: a set sign bit on anything but a NaN or -0.
    const std::uint32_t keep = ~(0u - (wb >> 31)) | nan | all_if(wb == 0x80000000u);
    const std::uint32_t bad = nan | all_if((px & kExponent) == kExponent) | all_if((py & kExponent) == kExponent);
    const std::uint32_t colour = (kCellNone & bad) | (colours[x] & ~bad);
    const std::uint32_t old = pixels[x];
    pixels[x] = (((colour & ~kCellStale) | (old & kCellStale)) & keep) | (old & ~keep);
    dirty[x] |= static_cast<std::uint8_t>(keep & 1u);
    wrote |= keep;
  }
  return wrote != 0;
}

// One row of a block's request: every cell's point and weight (the
// resolution where stale, -1 where the layer holds it already) and no
// colour yet, the layer's stale bits taken off. The arrays are the
// block's own, so that the row runs on vector registers. Answers
// whether every cell of the row was stale.
__attribute__((target_clones("avx2", "default"))) bool request_row(std::uint32_t* __restrict pixels,
                                                                    qz_point* __restrict points,
                                                                    float* __restrict weights,
                                                                    std::uint32_t* __restrict colours, int x0, int y,
                                                                    int n, float resolution) {
  const float fy = static_cast<float>(y);
  std::uint32_t stale = kCellStale;
  for (int x = 0; x < n; ++x) {
    const std::uint32_t cell = pixels[x];
    points[x] = {static_cast<float>(x0 + x), fy};
    weights[x] = (cell & kCellStale) != 0 ? resolution : -1.0f;
    colours[x] = kCellNone;
    pixels[x] = cell & ~kCellStale;
    stale &= cell;
  }
  return stale != 0;
}

}  // namespace

bool chain_weight(const mh* chain, float resolution, float* weight) {
  // Multiplied as the steps multiply each point's weight; a step converts
  // only points whose weight is 0 or more, so a weight below 0 (or not a
  // number) on the way would leave finite points with weights below 0.
  float w = resolution;
  for (const mh* step = chain; step != nullptr; step = step->next) {
    if (step->direction != 0 && step->direction != 1) continue;  // a step that does nothing
    if (!(w >= 0.0f)) return false;
    const bool forward = step->direction == 0;
    if (step->kind == kStepLinear) {
      w *= forward ? step->ln.forward_factor : step->ln.reverse_factor;
      continue;
    }
    if (step->kind != kStepMap) return false;
    if (step->map == nullptr) continue;  // converts nothing
    const map_parameter& set = forward ? step->map->map.forward : step->map->map.reverse;
    switch (set.kind) {
      case kMapNone:
      case kMapTranslation:
        continue;
      case kMapSimilarity:
      case kMapAffine:
        w *= set.linear.resolution_factor;
        continue;
      default:
        return false;
    }
  }
  if (!(w >= 0.0f)) return false;
  *weight = w;
  return true;
}

void copy_pixels(daviri_flame* f, win_flame* layer, const std::uint32_t* colours, const float* weights,
                 const qz_point* points, int x0, int y0, int x1, int y1) {
  if (layer->discard != 0) return;
  x0 += layer->move_x;
  x1 += layer->move_x;
  y0 += layer->move_y;
  y1 += layer->move_y;
  insert_redraw_qzr(f, qz_rect{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
                               static_cast<float>(y1)});
  // The block's cells that fall inside the frame, row by row: the bounds
  // are settled once per row, not per cell.
  const int bw = x1 - x0;
  const int cx0 = std::max(x0, 0), cx1 = std::min(x1, f->width);
  const int cy0 = std::max(y0, 0), cy1 = std::min(y1, f->height);
  if (cx0 >= cx1) return;
  // Without points every cell's point counts as finite.
  std::vector<qz_point> origin;
  if (points == nullptr) origin.assign(static_cast<std::size_t>(cx1 - cx0), qz_point{0.0f, 0.0f});
  bool wrote = false;
  for (int y = cy0; y < cy1; ++y) {
    const std::int64_t row = static_cast<std::int64_t>(y) * f->width;
    const std::int64_t i = static_cast<std::int64_t>(y - y0) * bw + (cx0 - x0);
    wrote |= copy_row(layer->pixels + row + cx0, f->dirty + row + cx0, colours + i, weights + i,
                      points != nullptr ? points + i : origin.data(), cx1 - cx0);
  }
  if (wrote) new_tick(&_wf_set_redraw, 0, reinterpret_cast<std::intptr_t>(f));
}

int e2d_redraw_rect(daviri_flame* f, win_flame* layer, int x0, int y0, int x1, int y1, int* empty) {
  const int W = f->width, H = f->height;
  if (x1 <= 0 || x0 >= W || y1 <= 0 || y0 >= H) return -1;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > W) x1 = W;
  if (y1 > H) y1 = H;
  wf_lock(f);
  if (_check_exit_flame(f) > 0) {
    wf_unlock(f);
    return -3;
  }
  if ((layer->flags & kLayerRestart) != 0) {
    wf_unlock(f);
    return -2;
  }
  // The box of the stale cells: per row the first stale cell from the
  // left and the last from the right, so that a wholly stale block costs
  // two reads a row.
  int bx0 = x1, by0 = y1, bx1 = x0, by1 = y0;
  for (int y = y0; y < y1; ++y) {
    const std::uint32_t* row = layer->pixels + static_cast<std::int64_t>(y) * W;
    int first = x0;
    while (first < x1 && (row[first] & kCellStale) == 0) ++first;
    if (first == x1) continue;
    int last = x1 - 1;
    while ((row[last] & kCellStale) == 0) --last;
    bx0 = std::min(bx0, first);
    bx1 = std::max(bx1, last + 1);
    by0 = std::min(by0, y);
    by1 = y + 1;
  }
  if (bx0 >= bx1 || by0 >= by1) {
    wf_unlock(f);
    return -1;
  }
  x0 = bx0, y0 = by0, x1 = bx1, y1 = by1;
  layer->discard = 0;
  layer->move_x = layer->move_y = 0;
  const int n = (x1 - x0) * (y1 - y0);
  auto* points = static_cast<qz_point*>(d_alloc(n * static_cast<int>(sizeof(qz_point))));
  auto* weights = static_cast<float*>(d_alloc(n * static_cast<int>(sizeof(float))));
  auto* colours = static_cast<std::uint32_t*>(d_alloc(n * static_cast<int>(sizeof(std::uint32_t))));
  // The request, row by row.
  const int bw = x1 - x0;
  bool all_stale = true;
  for (int y = y0; y < y1; ++y) {
    const std::int64_t i = static_cast<std::int64_t>(y - y0) * bw;
    all_stale &= request_row(layer->pixels + static_cast<std::int64_t>(y) * W + x0, points + i, weights + i,
                             colours + i, x0, y, bw, f->resolution);
  }
  mh* chain = add_mh(&f->view, layer->chain);
  // A raster's weights, where every cell is stale and the steps scale
  // them alike: one value, said to the draw.
  draw_weights same{};
  bool said = false;
  if ((layer->flags & kLayerHasRaster) != 0) {
    map_from_flame(chain, points, weights, n);
    said = all_stale && chain_weight(chain, f->resolution, &same.weight);
    same.weights = weights;
    same.count = n;
  }
  surp sample;
  set_surp(&sample,
           sample_rect(f, qz_rect{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1)}),
           f->resolution);
  map_from_flame(chain, sample.points, sample.resolutions, kSurpPoints);
  const float rect[4] = {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1)};
  const std::int32_t id = layer->id;
  resource_entry* resource = layer->resource;
  wf_unlock(f);
  const std::uint32_t drawn =
      cache_image(f, id, resource, points, weights, colours, n, rect, chain, &sample, 1, 0x2800,
                  said ? &same : nullptr);
  wf_lock(f);
  if (_get_wf_ptr(f, id) == layer) {
    if ((drawn & kDrawPutSomething) == 0) ++*empty;
    if ((layer->flags & kLayerRestart) != 0) {
      wf_unlock(f);
      d_f_ree(points);
      d_f_ree(weights);
      d_f_ree(colours);
      free_mh(chain);
      return -2;
    }
    copy_pixels(f, layer, colours, weights, points, x0, y0, x1, y1);
    if (layer->discard != 0)
      wf_free_si(layer);
    else
      regulate_si(layer);
  }
  wf_unlock(f);
  d_f_ree(points);
  d_f_ree(weights);
  d_f_ree(colours);
  free_mh(chain);
  return 0;
}

int _e2d_redraw(daviri_flame* f, win_flame* layer) {
  for (;;) {
    wf_lock(f);
    layer->flags &= ~kLayerRestart;
    const redraw_blocks b = set_redraw_pixel(f->width, f->height);
    wf_unlock(f);
    bool top = false, bottom = false, left = false, right = false;
    int result = 0, empty = 0, steps = 0, bx = 0, by = 0;
    bool restart = false;
    for (;;) {
      const int x0 = b.ox + bx * b.bw, y0 = b.oy + by * b.bh;
      top |= y0 < 0;
      bottom |= y0 >= f->height;
      left |= x0 < 0;
      right |= x0 >= f->width;
      const int code = e2d_redraw_rect(f, layer, x0, y0, x0 + b.bw, y0 + b.bh, &empty);
      if (code == 0) {
        result = 1;
      } else if (code == -2) {
        restart = true;
        break;
      } else if (code == -3) {
        result = 2;
        break;
      } else if (code != -1) {
        er_panic("aaa");
      }
      if ((layer->flags & kLayerRemoving) != 0) {
        result = 0;
        break;
      }
      if (inc_xy(&bx, &by) == 1 && top && bottom && left && right) {
        spiral_count = steps;
        break;
      }
      ++steps;
    }
    if (restart) continue;
    wf_lock(f);
    if (_get_wf_ptr(f, layer->id) == layer)
      _set_pri_adj(f, layer, spiral_count != 0 ? empty * 20 / spiral_count : empty);
    wf_unlock(f);
    return result;
  }
}

int e2d_redraw(daviri_flame* f, win_flame* layer) {
  wf_lock(f);
  set_weight(layer);
  const std::uint32_t flags = layer->flags;
  int result = 0;
  if ((flags & (kLayerRasterDirty | kLayerPolygonDirty)) != 0) {
    layer->flags &= ~(kLayerRasterDirty | kLayerPolygonDirty);
    wf_unlock(f);
    result = _e2d_redraw(f, layer);
    wf_lock(f);
    if (result == 2 && _get_wf_ptr(f, layer->id) == layer)
      layer->flags |= flags & (kLayerRasterDirty | kLayerPolygonDirty);
    if (result == 2) {
      wf_unlock(f);
      return 2;
    }
  }
  if (_get_wf_ptr(f, layer->id) == layer && (layer->flags & kLayerMarkDirty) != 0) {
    // Marks and information are drawn in one pass over the whole view.
    layer->flags &= ~(kLayerMarkDirty | kLayerRestart);
    wf_unlock(f);
    _e2d_p_redraw(f, layer);
    return 1;
  }
  wf_unlock(f);
  return result;
}
