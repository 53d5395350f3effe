// The operations of the plane layer type other than its redraw: new,
// move, exit, change, dirty, overlay, zoom, resize and rotate.
#include "viewer/frame/std_e2d.h"

#include "viewer/frame/compose.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/view_step.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/overlay/overlay.h"

#include <cstring>

// Keeps a layer's plane of frame width by height cells in step with the frame while the layer is
// created, moved, zoomed, turned or removed. View changes carry old cells over where they can,
// fill the rest with a marker value and set dirty bits, which ask for the cells to be drawn again.
// Pictures on the layer are shifted with a move, but dropped by a zoom or a rotation. Creation and
// removal depend on each other: a creator sleeps on a layer that is being removed, and e2d_exit
// wakes it once the layer has left the list.
void (*frame_qv_event)(std::int32_t, const char*) = &call_qv_event;

namespace {

// The caller owns the block. At least one cell is allocated, so a frame of zero size still gets a
// plane.
std::uint32_t* new_plane(const daviri_flame* frame) {
  const std::size_t cells = static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height);
  auto* plane = static_cast<std::uint32_t*>(d_alloc(static_cast<std::int32_t>(std::max<std::size_t>(cells, 1) * 4)));
  for (std::size_t i = 0; i < cells; ++i) plane[i] = kCellNewLayer;
  return plane;
}

// Sets the bits that wf_get_dirty_mask derives from the layer's own flags, whereas e2d_zoom sets
// all of kLayerDirtyBits.
void dirty_per_content(win_flame* layer) { layer->flags |= wf_get_dirty_mask(layer->flags); }

void raise_events(const char* event) {
  if (frame_qv_event == nullptr) return;
  frame_qv_event(2, event);
  frame_qv_event(3, event);
}

}  // namespace

// A resource has one layer per frame here: if a layer already shows it, that layer is reused and
// the chain, sort key and view arguments are ignored.
int e2d_new(const wf_geo_type* type, daviri_flame* frame, std::int32_t* out_id, float sort_key,
            resource_entry* resource, const mh* chain, float cx, float cy, float angle, float resolution) {
  *out_id = 0;
  wf_lock(frame);
  win_flame* layer = nullptr;
  // The lock has to be taken again after each sleep, so the list may have changed meanwhile and
  // the search starts over from the base check.
  for (;;) {
    if (frame->base != nullptr && (frame->base->flags & kLayerRemoving) != 0) {
      wf_sleep_task(frame, frame->base);
      wf_lock(frame);
      continue;
    }
    layer = frame->layers;
    while (layer != nullptr && layer->resource != resource) layer = layer->next;
    if (layer != nullptr && (layer->flags & kLayerRemoving) != 0) {
      wf_sleep_task(frame, layer);
      wf_lock(frame);
      continue;
    }
    break;
  }
  if (layer != nullptr) {
    layer->flags |= kLayerReused;
  } else {
    layer = static_cast<win_flame*>(d_calloc(1, sizeof(win_flame)));
    layer->id = _get_new_wfid(frame);
    layer->type = type;
    layer->resource = resource;
    // The layer owns this copy, and e2d_exit frees it; the caller keeps its own chain.
    layer->chain = copy_mh(chain);
    layer->sort_key = sort_key;
    layer->flags = kLayerFlagsWhenNew;
    layer->pixels = new_plane(frame);
    layer->insert_time = frame_clock();
    layer->base_since = layer->insert_time;
    // A frame without a base takes its centre, angle and resolution from this layer. Layers added
    // later leave the view alone.
    if (frame->base == nullptr) {
      frame->base = layer;
      frame->cx = cx;
      frame->cy = cy;
      frame->angle = angle;
      frame->resolution = resolution;
      frame->view.kind = kStepLinear;
      frame->view.direction = 1;
      frame->view.next = nullptr;
      _insert_layer_sorted(frame, layer);
      _calc_pitch(frame, 1);
      _call_flame_change_base_event(frame);
    } else {
      _insert_layer_sorted(frame, layer);
    }
    _wakeup_wf(frame, layer);
  }
  *out_id = layer->id;
  _setup_wf_flags(frame, layer);
  if ((layer->flags & kLayerBaseLock) != 0) _call_re_base_lock(frame);
  assert_ls(frame, 1);
  wf_unlock(frame);
  // Raised after the unlock, so the hook does not run under the lock taken here.
  raise_events("indicated");
  return 0;
}

// Shifts the rows sideways and fills the uncovered columns. With width 10 and dx 3, cells 0 to 6
// of a row move to 3 to 9, and cells 0 to 2 become kCellNewLayer.
void wf_move_x(daviri_flame* f, win_flame* layer, int dx) {
  const int w = f->width;
  for (int y = 0; y < f->height; ++y) {
    std::uint32_t* row = layer->pixels + static_cast<std::int64_t>(y) * w;
    if (dx > 0) {
      // The limit keeps w - n from going negative: a shift wider than the frame moves nothing and
      // refills the whole row.
      const int n = std::min(dx, w);
      std::memmove(row + n, row, static_cast<std::size_t>(w - n) * 4);
      for (int i = 0; i < n; ++i) row[i] = kCellNewLayer;
    } else if (dx < 0) {
      const int n = std::min(-dx, w);
      std::memmove(row, row + n, static_cast<std::size_t>(w - n) * 4);
      for (int i = w - n; i < w; ++i) row[i] = kCellNewLayer;
    }
  }
  // The total takes the full shift, not the limited one.
  layer->move_x += dx;
}

// Whole rows are contiguous, so one memmove does it; the ranges overlap, which rules out memcpy.
// With height 100 and dy -30, rows 30 to 99 move to 0 to 69 and rows 70 to 99 are refilled.
void wf_move_y(daviri_flame* f, win_flame* layer, int dy) {
  const int w = f->width, h = f->height;
  const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
  if (dy > 0) {
    const int n = std::min(dy, h);
    std::memmove(layer->pixels + static_cast<std::int64_t>(n) * w, layer->pixels, row_bytes * (h - n));
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(n) * w; ++i) layer->pixels[i] = kCellNewLayer;
  } else if (dy < 0) {
    const int n = std::min(-dy, h);
    std::memmove(layer->pixels, layer->pixels + static_cast<std::int64_t>(n) * w, row_bytes * (h - n));
    for (std::int64_t i = static_cast<std::int64_t>(h - n) * w; i < static_cast<std::int64_t>(h) * w; ++i)
      layer->pixels[i] = kCellNewLayer;
  }
  layer->move_y += dy;
}

void wf_move_si(daviri_flame* f, win_flame* layer, int dx, int dy) {
  for (si_node** link = &layer->pictures; *link != nullptr;) {
    si_node* p = *link;
    p->x0 += static_cast<float>(dx);
    p->x1 += static_cast<float>(dx);
    p->y0 += static_cast<float>(dy);
    p->y1 += static_cast<float>(dy);
    // A picture is dropped once it lies wholly outside; one that just touches an edge stays.
    if (p->x1 < 0 || p->x0 > static_cast<float>(f->width) || p->y1 < 0 || p->y0 > static_cast<float>(f->height)) {
      *link = p->next;
      free_si_node(p);
      continue;
    }
    link = &p->next;
  }
}

// The two points matter only through their difference, the drag in cells.
int e2d_move(daviri_flame* frame, win_flame* layer, int x0, int y0, int x1, int y1, const globe_move_record*) {
  const int dx = x1 - x0, dy = y1 - y0;
  wf_move_x(frame, layer, dx);
  wf_move_y(frame, layer, dy);
  wf_move_si(frame, layer, dx, dy);
  dirty_per_content(layer);
  return 0;
}

// Returns 0 and changes nothing unless the layer is marked as removing. After a return of 1 the
// layer is freed and its pointer must not be used.
int e2d_exit(daviri_flame* frame, win_flame* layer) {
  if ((layer->flags & kLayerRemoving) == 0) return 0;
  if (layer == frame->base) {
    if (_wf_set_current(frame, layer, nullptr) == 1)
      assert_ls(frame, 4);
    else
      frame->base = nullptr;
  }
  free_mh(layer->chain);
  layer->chain = nullptr;
  if (layer->pixels != nullptr) d_f_ree(layer->pixels);
  layer->pixels = nullptr;
  wf_free_si(layer);
  for (win_flame** link = &frame->layers; *link != nullptr; link = &(*link)->next)
    if (*link == layer) {
      *link = layer->next;
      break;
    }
  // The branch above clears the base only when _wf_set_current does not return 1, so this makes
  // sure the frame keeps no pointer to the freed layer.
  if (frame->base == layer) frame->base = nullptr;
  // Waiters in e2d_new search the list again when they wake, so the layer has to be unlinked
  // before this and freed after it.
  wakeup_task(layer);
  wf_free_lock_list(layer);
  d_f_ree(layer);
  _wf_flame_redraw(frame);
  raise_events("hide");
  return 1;
}

// Goes by the kind of the old type: kind 2 has no plane and gets a new one, kind 1 keeps its own,
// and a missing type counts as 0 and panics.
int e2d_change(const wf_geo_type* type, daviri_flame* frame, win_flame* layer) {
  const int kind = layer->type != nullptr ? layer->type->kind : 0;
  if (kind == 2) {
    if (layer->pixels != nullptr) d_f_ree(layer->pixels);
    layer->pixels = new_plane(frame);
  } else if (kind != 1) {
    er_panic("e2d_change not support");
  }
  set_weight(layer);
  layer->type = type;
  return 0;
}

int e2d_dirty(daviri_flame* f, win_flame* layer, const qz_rect* rect, std::uint32_t mask, int) {
  int x0 = 0, y0 = 0, x1 = f->width, y1 = f->height;
  if (rect != nullptr) {
    // The negated comparisons also reject NaN edges, which must not reach the integer casts below.
    if (!(rect->x0 < static_cast<float>(f->width)) || !(rect->y0 < static_cast<float>(f->height))) return 0;
    if (!(rect->x1 >= 0.0f) || !(rect->y1 >= 0.0f)) return 0;
    // Edges are limited while still floats, because casting a float beyond the int range is
    // undefined.
    x0 = rect->x0 < 0 ? 0 : static_cast<int>(rect->x0);
    y0 = rect->y0 < 0 ? 0 : static_cast<int>(rect->y0);
    x1 = rect->x1 >= static_cast<float>(f->width) ? f->width : static_cast<int>(rect->x1);
    y1 = rect->y1 >= static_cast<float>(f->height) ? f->height : static_cast<int>(rect->y1);
  }
  if (x0 >= x1 || y0 >= y1 || layer->pixels == nullptr) return 0;
  for (int y = y0; y < y1; ++y) {
    std::uint32_t* row = layer->pixels + static_cast<std::int64_t>(y) * f->width;
    // The old colour stays in the cell; just the stale bit is added.
    for (int x = x0; x < x1; ++x) row[x] |= kCellStale;
  }
  // A bit is set when the caller asks for it, it is a dirty bit, and the layer's own flags call
  // for it.
  layer->flags |= mask & kLayerDirtyBits & wf_get_dirty_mask(layer->flags);
  _wakeup_wf(f, layer);
  return 0;
}

// The plane covers the same cells as the target, so the source takes its size and offset from the
// work itself.
int e2d_overlay(daviri_flame*, win_flame* layer, overlay_work* work) {
  work->source = layer->pixels;
  work->source_width = work->width;
  work->source_height = work->height;
  work->source_x = work->x;
  work->source_y = work->y;
  // The type is tested before the coordinate part is read; other resources, and those without an
  // overlay, get the default.
  const overlay_entry* overlay = layer->resource != nullptr && layer->resource->type == kResourceCoordinate &&
                                         layer->resource->coordinate.overlay != nullptr
                                     ? layer->resource->coordinate.overlay
                                     : &default_overlay;
  const compositing_request request{work->dirty, work->colours, work->width, work->height, work->x, work->y,
                                    work->w, work->h, work->source, work->source_width, work->source_height,
                                    work->source_x, work->source_y};
  // The default overlay composes through the frames' own equivalent.
  if (overlay->compose == &ovf_transparent)
    frame_compose_transparent(overlay, &request);
  else
    overlay->compose(overlay, &request);
  return 0;
}

// columns and rows name the old column and row for each new one. Columns 0, 0, 1, 1 on a frame
// four cells wide stretch the left half over the full width.
int e2d_zoom(daviri_flame* f, win_flame* layer, int width, int height, const std::int32_t* columns,
             const std::int32_t* rows) {
  wf_free_si(layer);
  if (columns != nullptr && rows != nullptr && width == f->width && height == f->height) {
    std::uint32_t* old = layer->pixels;
    std::uint32_t* plane = new_plane(f);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::int64_t at = static_cast<std::int64_t>(y) * width + x;
        // A negative entry has no old cell behind it. Reading from the separate old plane keeps
        // cells already written from being read as sources.
        plane[at] = columns[x] < 0 || rows[y] < 0 ? kCellNone : old[static_cast<std::int64_t>(rows[y]) * width + columns[x]];
      }
    d_f_ree(old);
    layer->pixels = plane;
  }
  const std::int64_t cells = static_cast<std::int64_t>(f->width) * f->height;
  for (std::int64_t i = 0; i < cells; ++i) layer->pixels[i] |= kCellStale;
  layer->discard = 1;
  layer->flags |= kLayerDirtyBits;
  return 0;
}

// The frame must already have its new size. No old cells are carried over.
int e2d_resize(daviri_flame* f, win_flame* layer) {
  if (layer->pixels != nullptr) d_f_ree(layer->pixels);
  layer->pixels = new_plane(f);
  dirty_per_content(layer);
  return 0;
}

int e2d_rotate(daviri_flame* f, win_flame* layer, const std::int32_t* index) {
  std::uint32_t* old = layer->pixels;
  std::uint32_t* plane = new_plane(f);
  const std::int64_t cells = static_cast<std::int64_t>(f->width) * f->height;
  for (std::int64_t i = 0; i < cells; ++i) {
    const std::int32_t from = index != nullptr ? index[i] : -1;
    // A null index, or an entry outside the plane, gives grey; every cell is marked stale, copied
    // or not.
    plane[i] = (from >= 0 && from < cells ? old[from] : kCellGrey) | kCellStale;
  }
  d_f_ree(old);
  layer->pixels = plane;
  wf_free_si(layer);
  dirty_per_content(layer);
  return 0;
}
