// The plot layer types (plane and globe) and the globe move of layers.
#include "viewer/frame/e2d_plot.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/frame/view_step.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "viewer/resource/builtins/builtin_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Runs layers that have no plane of cells and show their content as pictures, and turns both kinds
// of layer when a globe is moved. A plot layer answers view changes by shifting or dropping its
// pictures and setting kLayerMarkDirty. e2d_p_redraw clears that mark and draws the whole view
// through cache_image without a cell array. The globe moves rely on a record made beforehand,
// which holds the rotation, the radius and, for plane layers, the old cell behind each new one.
constexpr float kPlotWeight = 0.01f;
// A globe-moved cell off the globe: stale, white.
constexpr std::uint32_t kCellOffGlobe = 0xbfffffffu;

// The weight is stored in the resource, not the layer, so it holds wherever that resource is used.
void set_plot_weight(win_flame* layer) {
  if (layer->resource != nullptr && layer->resource->type == kResourceCoordinate)
    layer->resource->coordinate.weight = kPlotWeight;
}

}  // namespace

// May stay null. wf_move_si_globe calls it with the two key values of a dropped picture that has
// zero width.
void (*frame_delete_irq)(std::int32_t, std::int32_t) = nullptr;

int e2d_p_move(daviri_flame* frame, win_flame* layer, int x0, int y0, int x1, int y1, const globe_move_record*) {
  wf_move_si(frame, layer, x1 - x0, y1 - y0);
  layer->flags |= kLayerMarkDirty;
  return 0;
}

// A plot layer has no plane, so the plane type's exit frees what it has.
int e2d_p_exit(daviri_flame* frame, win_flame* layer) { return e2d_exit(frame, layer); }

// The reverse of e2d_change: a layer of kind 1 gives up its plane, and kind 2 has none to free.
int e2d_p_change(const wf_geo_type* type, daviri_flame*, win_flame* layer) {
  const int kind = layer->type != nullptr ? layer->type->kind : 0;
  if (kind == 1) {
    if (layer->pixels != nullptr) d_f_ree(layer->pixels);
    // e2d_exit and e2d_dirty test this pointer, so it must not keep the freed address.
    layer->pixels = nullptr;
  } else if (kind != 2) {
    er_panic("e2d_change not support");
  }
  layer->type = type;
  set_plot_weight(layer);
  return 0;
}

// With no cells to mark, the rectangle just decides whether the layer is drawn again as a whole.
int e2d_p_dirty(daviri_flame* f, win_flame* layer, const qz_rect* rect, std::uint32_t mask, int) {
  if (rect != nullptr) {
    const bool inverted = rect->x0 > rect->x1 || rect->y0 > rect->y1;
    const bool outside = rect->x0 >= static_cast<float>(f->width) || rect->x1 <= 0.0f ||
                         rect->y0 >= static_cast<float>(f->height) || rect->y1 <= 0.0f;
    // An inverted rectangle is not trusted to say where it lies. On a frame 800 wide, x from 900
    // to 950 is skipped, but 950 to 900 still marks the layer.
    if (!inverted && outside) return 0;
  }
  layer->flags |= mask & kLayerDirtyBits & wf_get_dirty_mask(layer->flags);
  _wakeup_wf(f, layer);
  return 0;
}

int e2d_p_zoom_etc(daviri_flame*, win_flame* layer) {
  wf_free_si(layer);
  layer->flags |= kLayerMarkDirty;
  return 0;
}

int e2d_p_zoom(daviri_flame* frame, win_flame* layer, int, int, const std::int32_t*, const std::int32_t*) {
  return e2d_p_zoom_etc(frame, layer);
}

int e2d_p_rotate(daviri_flame* frame, win_flame* layer, const std::int32_t*) { return e2d_p_zoom_etc(frame, layer); }

// Draws with the lock released, so all it needs from the frame and layer is gathered first.
// Returns -2 when a restart is asked for before or during the pass, else 0.
int _e2d_p_redraw(daviri_flame* f, win_flame* layer) {
  wf_lock(f);
  if ((layer->flags & kLayerRestart) != 0) {
    wf_unlock(f);
    return -2;
  }
  // Cleared before the lock is released, so a discard found after the draw was set during it.
  layer->discard = 0;
  layer->move_x = layer->move_y = 0;
  const float rect[4] = {0.0f, 0.0f, static_cast<float>(f->width), static_cast<float>(f->height)};
  mh* chain = add_mh(&f->view, layer->chain);
  surp sample;
  set_surp(&sample, sample_rect(f, qz_rect{rect[0], rect[1], rect[2], rect[3]}), f->resolution);
  map_from_flame(chain, sample.points, sample.resolutions, kSurpPoints);
  const std::int32_t id = layer->id;
  resource_entry* resource = layer->resource;
  const std::int32_t cells = f->width * f->height;
  wf_unlock(f);
  // Null arrays and mode 1 make this a whole-view pass; the count is still that of the frame's
  // cells.
  cache_image(f, id, resource, nullptr, nullptr, nullptr, cells, rect, chain, &sample, 1, kLayerMarkDirty);
  wf_lock(f);
  int result = 0;
  // The layer may have been removed during the draw, so it is looked up by id before its pointer
  // is used again.
  if (_get_wf_ptr(f, id) == layer) {
    if ((layer->flags & kLayerRestart) != 0)
      result = -2;
    else if (layer->discard != 0)
      wf_free_si(layer);
    else
      regulate_si(layer);
  }
  wf_unlock(f);
  free_mh(chain);
  return result;
}

// Returns 1 if a pass was started, whatever came of it, and 0 if the layer was not marked.
int e2d_p_redraw(daviri_flame* f, win_flame* layer) {
  wf_lock(f);
  set_plot_weight(layer);
  if ((layer->flags & kLayerMarkDirty) == 0) {
    wf_unlock(f);
    return 0;
  }
  // Cleared before the draw, not after, so that a change arriving during the pass marks the layer
  // again and is not lost.
  layer->flags &= ~(kLayerMarkDirty | kLayerRestart);
  wf_unlock(f);
  _e2d_p_redraw(f, layer);
  return 1;
}

// Turns each picture's (x0, y0) corner on the sphere and shifts the whole picture by the result,
// so its size and upright position stay. With radius 100 and a corner at (60, 0) from the centre,
// z is 80; a 30 degree turn with m[0] 0.866 and m[2] 0.5 gives xr 91.96, a shift of 31 cells.
void wf_move_si_globe(daviri_flame* f, win_flame* layer, const globe_move_record* record) {
  const double r = record->radius;
  const float* m = record->rotation;
  // The pictures turn about the frame centre, as the drag that made the
  // rotation was measured from it.
  const double cx = f->width / 2.0, cy = f->height / 2.0;
  for (si_node** link = &layer->pictures; *link != nullptr;) {
    si_node* p = *link;
    const double x = p->x0 - cx, y = p->y0 - cy;
    // A corner outside the disc has no point on the globe; the test also keeps the square root
    // below from a negative argument.
    bool keep = x * x + y * y <= r * r;
    if (keep) {
      const double z = std::sqrt(r * r - x * x - y * y);
      const double xr = m[0] * x + m[1] * y + m[2] * z;
      const double yr = m[3] * x + m[4] * y + m[5] * z;
      const double zr = m[6] * x + m[7] * y + m[8] * z;
      // A negative depth means the corner has turned to the far side.
      keep = zr >= 0.0;
      if (keep) {
        // Cutting toward zero makes the shift a whole number of cells in either direction.
        const auto dx = static_cast<float>(std::trunc(xr - x)), dy = static_cast<float>(std::trunc(yr - y));
        p->x0 += dx;
        p->x1 += dx;
        p->y0 += dy;
        p->y1 += dy;
        keep = p->x1 >= 0 && p->x0 <= static_cast<float>(f->width) && p->y1 >= 0 &&
               p->y0 <= static_cast<float>(f->height);
      }
    }
    if (keep) {
      link = &p->next;
      continue;
    }
    *link = p->next;
    // The key is read from the node, so the report has to come before the node is freed.
    if (p->x1 == p->x0 && frame_delete_irq != nullptr) frame_delete_irq(p->key[0], p->key[1]);
    free_si_node(p);
  }
}

namespace {

// One row of a layer's plane after a globe move, columns j0 .. j1: the old
// cell the index names, to be drawn again, or the off-globe value where
// it names none (such cells read cell 0, and the read is not used).
void globe_move_row(std::uint32_t* __restrict out, const std::int32_t* __restrict index,
                    const std::uint32_t* __restrict old, int j0, int j1, int width, int height) {
  for (int x = j0; x <= j1; ++x) {
    // The index holds a pair per cell, column first, and the caller has already advanced it to
    // this row.
    const std::int32_t col = index[2 * x], row = index[2 * x + 1];
    const bool on = col >= 0 && row >= 0 && col < width && row < height;
    const std::uint32_t cell = old[on ? static_cast<std::int64_t>(row) * width + col : 0];
    out[x] = on ? cell | kCellStale : kCellOffGlobe;
  }
}

[[noreturn]] void globe_move_without_record(daviri_flame* f) {
  const l_char* url = f->base != nullptr && f->base->resource != nullptr ? get_url_str2(&f->base->resource->entry_url)
                                                                          : nullptr;
  std::fprintf(stderr, "QF FLAME BASE = %s\n", url != nullptr ? resource_builtins::ascii(url).c_str() : "");
  // Give the log a moment to reach its readers before the program stops.
  static int pause_channel;
  // The timeout is set before the sleep on the same channel, so that something ends the sleep.
  new_timeout(&pause_channel, 1);
  i_sleep_task(&pause_channel, nullptr);
  del_timeout(&pause_channel);
  er_panic("globe_move");
}

}  // namespace

// Builds a new plane by looking up, for each cell, the old cell that has turned into its place.
// The record must carry an index here, while globe_move_plot does without one.
int globe_move(daviri_flame* f, win_flame* layer, int, int, int, int, const globe_move_record* record) {
  if (record == nullptr || record->index == nullptr) globe_move_without_record(f);
  const std::int64_t cells = static_cast<std::int64_t>(f->width) * f->height;
  auto* plane = static_cast<std::uint32_t*>(d_alloc(static_cast<std::int32_t>(std::max<std::int64_t>(cells, 1) * 4)));
  const std::uint32_t* old = layer->pixels;
  if (old == nullptr) {
    std::fill(plane, plane + cells, kCellOffGlobe);
  } else {
    const int width = f->width, height = f->height;
    for (int y = 0; y < height; ++y) {
      const std::int64_t row = static_cast<std::int64_t>(y) * width;
      // Only the row's span can have sources; without spans, all of it.
      const int j0 = record->spans != nullptr ? record->spans[2 * y] : 0;
      const int j1 = record->spans != nullptr ? record->spans[2 * y + 1] : width - 1;
      std::uint32_t* out = plane + row;
      // Both ends of a span are inclusive. With width 100 and span 20 to 79, the fills cover 0 to
      // 19 and 80 to 99, and globe_move_row does the rest.
      std::fill(out, out + std::clamp(j0, 0, width), kCellOffGlobe);
      std::fill(out + std::clamp(j1 + 1, 0, width), out + width, kCellOffGlobe);
      globe_move_row(out, record->index + 2 * row, old, std::max(j0, 0), std::min(j1, width - 1), width, height);
    }
  }
  wf_move_si_globe(f, layer, record);
  // The old plane is the source of every row, so it can go only after the loop.
  if (layer->pixels != nullptr) d_f_ree(layer->pixels);
  layer->pixels = plane;
  layer->flags |= wf_get_dirty_mask(layer->flags);
  return 0;
}

int globe_move_plot(daviri_flame* f, win_flame* layer, int, int, int, int, const globe_move_record* record) {
  if (record == nullptr) globe_move_without_record(f);
  wf_move_si_globe(f, layer, record);
  // Without kLayerHasMarks the turned pictures stand as they are and no new pass is asked for.
  if ((layer->flags & kLayerHasMarks) != 0) layer->flags |= kLayerMarkDirty;
  return 0;
}
