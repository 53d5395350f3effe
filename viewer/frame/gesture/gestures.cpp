// Move, zoom and rotation of a frame's view: the preview on the frame's
// own planes, the gesture handed to every layer, then the view step, the
// moved bit and the wake-ups.
#include "viewer/frame/gesture/gestures.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/gesture/gesture_index.h"
#include "viewer/frame/gesture/selection.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/view_step.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/system/panic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint8_t kMovedBit = 0x80;

void post_redraw_tick(daviri_flame* f) { new_tick(&_wf_set_redraw, 0, reinterpret_cast<std::intptr_t>(f)); }

bool live(const win_flame* layer) { return (layer->flags & (kLayerRemoving | kLayerHidden)) == 0; }

std::int64_t cells_of(const daviri_flame* f) { return static_cast<std::int64_t>(f->width) * f->height; }

// Drags far outside the frame are clamped so that their differences stay
// integers; the plane shift exposes the whole frame from the frame's size.
int clamp_coordinate(int v) { return std::clamp(v, -4 * kFrameMaxSide, 4 * kFrameMaxSide); }

// The base point under cell (x, y) becomes the centre.
void centre_on_cell(daviri_flame* f, float x, float y) {
  qz_point p{x, y};
  float w = 1.0f;
  map_from_flame(&f->view, &p, &w, 1);
  if (w >= 0.0f && std::isfinite(p.x) && std::isfinite(p.y)) {
    f->cx = p.x;
    f->cy = p.y;
  }
}

// ---- Plane move ----

std::int32_t wf_move_xy(daviri_flame* f, int dx, int dy) {
  if (f->base != nullptr && f->base->resource != nullptr) {
    // What was at the cell (W/2 - dx, H/2 - dy) now lies under the centre.
    centre_on_cell(f, static_cast<float>(f->width / 2 - dx), static_cast<float>(f->height / 2 - dy));
    _calc_pitch(f, 1);
  }
  for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next)
    if (live(layer)) win_flame_move(f, layer, 0, 0, dx, dy, nullptr);
  for (wf_select_overlay* o = f->selections; o != nullptr; o = o->next) {
    o->x += dx;
    o->y += dy;
  }
  wf_move_redraw_x(f, dx);
  wf_move_redraw_y(f, dy);
  assert_ls(f, 2);
  f->moved |= kMovedBit;
  return _get_env_seq(f);
}

// ---- Globe move ----

// One row of the frame's own planes gathered through the index plane over
// the disc's columns j0 .. j1: a cell without source reads cell 0 and
// takes white and dirty 1 instead.
void globe_gather_row(std::uint8_t* __restrict dirty, std::uint32_t* __restrict colours,
                      const std::int32_t* __restrict index, const std::uint8_t* __restrict old_dirty,
                      const std::uint32_t* __restrict old_colours, int j0, int j1, int width) {
  for (int x = j0; x <= j1; ++x) {
    const std::int32_t sx = index[2 * x], sy = index[2 * x + 1];
    const bool none = (sx | sy) < 0;
    const std::int64_t from = none ? 0 : static_cast<std::int64_t>(sy) * width + sx;
    dirty[x] = none ? 1 : old_dirty[from];
    colours[x] = none ? kCellWhite : old_colours[from];
  }
}

}  // namespace

// The globe's depths for the frame's radius and size, made again only when
// either changed, and the index plane's cells, kept at the frame's size.
struct globe_move_cache {
  globe_depths depths;
  std::vector<std::int32_t> index;
  std::vector<std::int32_t> spans;  // per row, the disc's first and last column
  bool outside_written = false;     // the index's cells off the spans hold -1
};

void wf_free_globe_cache(daviri_flame* f) {
  delete f->globe_cache;
  f->globe_cache = nullptr;
}

namespace {

std::int32_t wf_move_globe(daviri_flame* f, int x0, int y0, int x1, int y1) {
  if (f->dirty == nullptr || f->colours == nullptr) return 0;
  const float fx0 = static_cast<float>(x0), fy0 = static_cast<float>(y0);
  const float fx1 = static_cast<float>(x1), fy1 = static_cast<float>(y1);
  if (new_rotate_and_center(f, fx0, fy0, fx1, fy1) != 0) return 0;
  const double r = globe_radius(f);
  const int width = f->width, height = f->height;
  const std::int64_t cells = cells_of(f);
  if (f->globe_cache == nullptr) f->globe_cache = new globe_move_cache;
  globe_move_cache& cache = *f->globe_cache;
  float back[9];
  // A drag off the globe needs no depths.
  if (get_gmatrix(back, x0 - width / 2, y0 - height / 2, x1 - width / 2, y1 - height / 2, r) != 0) return 0;
  if (!cache.depths.fits(r, width, height)) {
    cache.outside_written = false;
    if (wf_make_globe_depths(&cache.depths, r, width, height) != 0) return 0;
    // Off the disc no cell has a source: rows are read over their spans.
    cache.spans.resize(static_cast<std::size_t>(2 * height));
    for (int y = 0; y < height; ++y) {
      std::int32_t* span = cache.spans.data() + 2 * y;
      if (!globe_row_span(r, width, height, y, width, &span[0], &span[1])) span[0] = width, span[1] = width - 1;
    }
  }
  cache.index.resize(static_cast<std::size_t>(2 * cells));
  std::int32_t* index = cache.index.data();
  if (wf_make_gmatrix_index(index, fx0, fy0, fx1, fy1, cache.depths, cache.outside_written) != 0) return 0;
  cache.outside_written = true;
  const std::int32_t* spans = cache.spans.data();
  globe_move_record record{index, {}, r, spans};
  // The pictures turn about the frame centre, so their turn is measured
  // from it too. The index plane's matrix takes the drag's end back to its
  // start; a picture goes the other way, with the drag: its transpose.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) record.rotation[3 * i + j] = back[3 * j + i];
  for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next)
    if (live(layer)) win_flame_move(f, layer, x0, y0, x1, y1, &record);
  _wf_purge_select(f);
  auto* dirty = static_cast<std::uint8_t*>(d_alloc(static_cast<std::int32_t>(std::max<std::int64_t>(cells, 1))));
  auto* colours = static_cast<std::uint32_t*>(d_alloc(static_cast<std::int32_t>(std::max<std::int64_t>(cells, 1) * 4)));
  // The new redraw rectangle: cells without source and cells whose
  // source still waited for its first redraw (dirty byte 1).
  int rx0 = width, ry0 = height, rx1 = -1, ry1 = -1;
  for (int y = 0; y < height; ++y) {
    const std::int64_t row = static_cast<std::int64_t>(y) * width;
    std::uint8_t* d = dirty + row;
    std::uint32_t* c = colours + row;
    // Off the disc no cell has a source: those are written at once.
    const int j0 = spans[2 * y], j1 = spans[2 * y + 1];
    std::fill(d, d + j0, std::uint8_t{1});
    std::fill(c, c + j0, kCellWhite);
    std::fill(d + j1 + 1, d + width, std::uint8_t{1});
    std::fill(c + j1 + 1, c + width, kCellWhite);
    globe_gather_row(d, c, index + 2 * row, f->dirty, f->colours, j0, j1, width);
    // The row's first and last cell waiting for their first redraw, found
    // from its two ends.
    int first = 0;
    while (first < width && d[first] != 1) ++first;
    if (first == width) continue;
    int last = width - 1;
    while (d[last] != 1) --last;
    rx0 = std::min(rx0, first);
    rx1 = std::max(rx1, last);
    ry0 = std::min(ry0, y);
    ry1 = y;
  }
  const std::int32_t rect[4] = {rx1 < 0 ? 0 : rx0, rx1 < 0 ? 0 : ry0, rx1 < 0 ? -1 : rx1 + 1, rx1 < 0 ? -1 : ry1 + 1};
  d_f_ree(f->dirty);
  d_f_ree(f->colours);
  f->dirty = dirty;
  f->colours = colours;
  f->rx0 = rect[0];
  f->ry0 = rect[1];
  f->rx1 = rect[2];
  f->ry1 = rect[3];
  assert_ls(f, 2);
  f->moved |= kMovedBit;
  return _get_env_seq(f);
}

}  // namespace

// ---- Plane shifts ----

void wf_move_redraw_x(daviri_flame* f, int dx) {
  if (dx == 0 || f->dirty == nullptr) return;
  const int w = f->width, h = f->height;
  const int n = std::min(std::abs(dx), w);
  if (f->rx0 < f->rx1 && f->ry0 < f->ry1) {
    f->rx0 = std::clamp<std::int64_t>(std::int64_t{f->rx0} + dx, 0, w);
    f->rx1 = std::clamp<std::int64_t>(std::int64_t{f->rx1} + dx, 0, w);
    if (f->rx0 >= f->rx1) f->rx0 = 0, f->ry0 = 0, f->rx1 = -1, f->ry1 = -1;
  }
  const std::int32_t band[4] = {dx > 0 ? 0 : w - n, 0, dx > 0 ? n : w, h};
  for (int y = 0; y < h; ++y) {
    std::uint8_t* d = f->dirty + static_cast<std::int64_t>(y) * w;
    std::uint32_t* c = f->colours + static_cast<std::int64_t>(y) * w;
    if (dx > 0) {
      std::memmove(d + n, d, static_cast<std::size_t>(w - n));
      std::memmove(c + n, c, static_cast<std::size_t>(w - n) * 4);
    } else {
      std::memmove(d, d + n, static_cast<std::size_t>(w - n));
      std::memmove(c, c + n, static_cast<std::size_t>(w - n) * 4);
    }
    for (int x = band[0]; x < band[2]; ++x) {
      d[x] = 1;
      c[x] = kCellWhite;
    }
  }
  if (n > 0) insert_redraw_r(f, band);
}

void wf_move_redraw_y(daviri_flame* f, int dy) {
  if (dy == 0 || f->dirty == nullptr) return;
  const int w = f->width, h = f->height;
  const int n = std::min(std::abs(dy), h);
  if (f->rx0 < f->rx1 && f->ry0 < f->ry1) {
    f->ry0 = std::clamp<std::int64_t>(std::int64_t{f->ry0} + dy, 0, h);
    f->ry1 = std::clamp<std::int64_t>(std::int64_t{f->ry1} + dy, 0, h);
    if (f->ry0 >= f->ry1) f->rx0 = 0, f->ry0 = 0, f->rx1 = -1, f->ry1 = -1;
  }
  const std::size_t row = static_cast<std::size_t>(w);
  const std::size_t keep = row * static_cast<std::size_t>(h - n);
  if (dy > 0) {
    std::memmove(f->dirty + row * n, f->dirty, keep);
    std::memmove(f->colours + row * n, f->colours, keep * 4);
  } else {
    std::memmove(f->dirty, f->dirty + row * n, keep);
    std::memmove(f->colours, f->colours + row * n, keep * 4);
  }
  const std::int32_t band[4] = {0, dy > 0 ? 0 : h - n, w, dy > 0 ? n : h};
  for (std::int64_t k = static_cast<std::int64_t>(band[1]) * w; k < static_cast<std::int64_t>(band[3]) * w; ++k) {
    f->dirty[k] = 1;
    f->colours[k] = kCellWhite;
  }
  if (n > 0) insert_redraw_r(f, band);
}

std::int32_t wf_move(daviri_flame* f, int x0, int y0, int x1, int y1) {
  x0 = clamp_coordinate(x0);
  y0 = clamp_coordinate(y0);
  x1 = clamp_coordinate(x1);
  y1 = clamp_coordinate(y1);
  wf_lock(f);
  if (frame_closing(f)) {
    wf_unlock(f);
    return 0;
  }
  std::int32_t seq = 0;
  const int kind = f->base != nullptr ? static_cast<int>(f->view.kind) : static_cast<int>(kStepMap);
  if (kind == kStepLinear)
    seq = wf_move_xy(f, x1 - x0, y1 - y0);
  else if (kind == kStepProjection)
    seq = wf_move_globe(f, x0, y0, x1, y1);
  else if (kind != kStepMap)
    er_panic("wf_move");
  wf_unlock(f);
  // Window management takes the radar's lock, which comes before wf_lock.
  if (seq != 0) wake_window_management(f);
  post_redraw_tick(f);
  return seq;
}

// ---- Zoom ----

std::int32_t wf_zoom(daviri_flame* f, daviri_plane* plane, float ratio) {
  if (!(ratio > 0.0f) || !std::isfinite(ratio)) return 0;
  wf_lock(f);
  if (frame_closing(f)) {
    wf_unlock(f);
    return 0;
  }
  const int w = f->width, h = f->height;
  const float resolution = f->resolution * ratio;
  if (!(resolution > 0.0f) || !std::isfinite(resolution)) {
    wf_unlock(f);
    return 0;
  }
  f->resolution = resolution;
  std::vector<std::int32_t> columns(static_cast<std::size_t>(std::max(w, 0)));
  std::vector<std::int32_t> rows(static_cast<std::size_t>(std::max(h, 0)));
  wf_make_zoom_index(columns.data(), rows.data(), ratio, w, h);
  for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next) {
    if ((layer->flags & kLayerRemoving) != 0) continue;
    win_flame_zoom(f, layer, w, h, columns.data(), rows.data());
    layer->discard = 1;
    _wakeup_wf(f, layer);
  }
  if (f->colours != nullptr) {
    std::vector<std::uint32_t> old(f->colours, f->colours + cells_of(f));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::int64_t at = static_cast<std::int64_t>(y) * w + x;
        const std::uint32_t cell =
            columns[x] < 0 || rows[y] < 0 ? kCellNone : old[static_cast<std::int64_t>(rows[y]) * w + columns[x]];
        f->colours[at] = cell | kCellStale;
      }
    std::memset(f->dirty, 3, static_cast<std::size_t>(cells_of(f)));
    const std::int32_t whole[4] = {0, 0, w, h};
    insert_redraw_r(f, whole);
  }
  if (f->base != nullptr && f->base->resource != nullptr) {
    // The base point under the centre cell is read through the old step,
    // which the new resolution has not reached yet.
    _calc_pitch(f, 0);
  }
  const std::int32_t seq = _get_env_seq(f);
  f->moved |= kMovedBit;
  wf_unlock(f);
  assert_ls(f, 1);
  wake_window_management(f);
  if (plane != nullptr) {
    plane->kind = kPlaneZoomIndex;
    plane->sequence = seq;
    plane->pixels.clear();
    plane->columns = std::move(columns);
    plane->rows = std::move(rows);
  }
  post_redraw_tick(f);
  return seq;
}

// ---- Rotation ----

std::int32_t wf_rotate(daviri_flame* f, float x0, float y0, float x1, float y1) {
  if (x0 == x1 && y0 == y1) return 0;
  wf_lock(f);
  if (frame_closing(f)) {
    wf_unlock(f);
    return 0;
  }
  const int w = f->width, h = f->height;
  const std::int64_t cells = cells_of(f);
  std::vector<std::int32_t> index(static_cast<std::size_t>(2 * cells));
  if (wf_make_rotate_index(index.data(), x0, y0, x1, y1, w, h) != 0) {
    wf_unlock(f);
    return 0;
  }
  if (f->colours != nullptr) {
    std::vector<std::uint32_t> old(f->colours, f->colours + cells);
    for (std::int64_t k = 0; k < cells; ++k) {
      const std::int32_t sx = index[2 * k], sy = index[2 * k + 1];
      f->colours[k] = sx < 0 || sy < 0 ? kCellGrey : old[static_cast<std::int64_t>(sy) * w + sx];
    }
    std::memset(f->dirty, 0, static_cast<std::size_t>(cells));
  }
  // The layers' rotate operation takes the source as one cell number.
  std::vector<std::int32_t> flat(static_cast<std::size_t>(cells));
  for (std::int64_t k = 0; k < cells; ++k)
    flat[k] = index[2 * k] < 0 ? -1 : static_cast<std::int32_t>(std::int64_t{index[2 * k + 1]} * w + index[2 * k]);
  for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next) {
    if (!live(layer)) continue;
    win_flame_rotate(f, layer, flat.data());
    _wakeup_wf(f, layer);
  }
  if (f->base != nullptr && f->base->resource != nullptr) {
    _calc_pitch(f, 0);
    f->angle = static_cast<float>(f->angle - get_radian(w, h, x0, y0, x1, y1));
    _calc_pitch(f, 1);
  }
  const std::int32_t seq = _get_env_seq(f);
  wf_unlock(f);
  post_redraw_tick(f);
  return seq;
}
