// The redraw rectangle, dirty marks, the redraw tick and the redraw that
// composes the visible layers into the frame's colour cells and copies the
// changed part out.
#include "viewer/frame/planes.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/view_step.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/system/panic.h"

#include <algorithm>
#include <cstring>

namespace {
// Marking cells sets their dirty bytes, grows the redraw rectangle and posts a tick; the tick
// calls the frame's callback, and wf_redraw then rebuilds the cells asked for. The dirty bytes
// tell which cells to rebuild and the rectangle bounds where they are looked for; a redraw takes
// back only the part it covered. Rectangles are half-open, so one with x0 >= x1 or y0 >= y1 is
// empty. __wf_redraw takes no lock itself: wf_redraw holds both frame locks around it.
bool rect_empty(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) { return x0 >= x1 || y0 >= y1; }
}  // namespace

// An empty rectangle must be replaced, not merged: a union with (0, 0, -1, -1) would drag the
// result to the frame's corner. Otherwise the result is the bounding box of both, held inside the
// frame.
void insert_redraw_r(daviri_flame* f, const std::int32_t r[4]) {
  if (rect_empty(f->rx0, f->ry0, f->rx1, f->ry1)) {
    f->rx0 = r[0];
    f->ry0 = r[1];
    f->rx1 = r[2];
    f->ry1 = r[3];
    return;
  }
  f->rx0 = std::max(0, std::min(f->rx0, r[0]));
  f->ry0 = std::max(0, std::min(f->ry0, r[1]));
  f->rx1 = std::min(f->width, std::max(f->rx1, r[2]));
  f->ry1 = std::min(f->height, std::max(f->ry1, r[3]));
}

void insert_redraw_qzr(daviri_flame* frame, const qz_rect& rect) {
  const std::int32_t r[4] = {static_cast<std::int32_t>(rect.x0), static_cast<std::int32_t>(rect.y0),
                             static_cast<std::int32_t>(rect.x1), static_cast<std::int32_t>(rect.y1)};
  insert_redraw_r(frame, r);
}

// Grows the rectangle to hold one cell. The + 1 keeps the far edges exclusive: an empty rectangle
// given (5, 7) becomes (5, 7, 6, 8), and (3, 9) then makes it (3, 7, 6, 10).
void insert_vrect(std::int32_t r[4], std::int32_t x, std::int32_t y) {
  if (rect_empty(r[0], r[1], r[2], r[3])) {
    r[0] = x;
    r[1] = y;
    r[2] = x + 1;
    r[3] = y + 1;
    return;
  }
  r[0] = std::min(r[0], x);
  r[1] = std::min(r[1], y);
  r[2] = std::max(r[2], x + 1);
  r[3] = std::max(r[3], y + 1);
}

void xx_set_redraw_rect(daviri_flame* f, const qz_rect& rect, const char*, int) {
  if (f->dirty == nullptr) return;
  // Written as a negated "less than" so that a NaN corner is turned away too.
  if (!(rect.x0 < static_cast<float>(f->width)) || !(rect.y0 < static_cast<float>(f->height))) return;
  // The corner is raised to -1 while still a float, so that a hugely negative value can't overflow
  // the conversion. In a frame 100 wide, x from -3.5 to 250 becomes 0 to 100.
  const std::int32_t x0 = std::max(0, static_cast<std::int32_t>(std::max(rect.x0, -1.0f)));
  const std::int32_t y0 = std::max(0, static_cast<std::int32_t>(std::max(rect.y0, -1.0f)));
  const std::int32_t x1 = rect.x1 >= static_cast<float>(f->width) ? f->width : static_cast<std::int32_t>(rect.x1);
  const std::int32_t y1 = rect.y1 >= static_cast<float>(f->height) ? f->height : static_cast<std::int32_t>(rect.y1);
  const std::int32_t r[4] = {x0, y0, x1, y1};
  insert_redraw_r(f, r);
  // The width test matters because a negative difference would turn into a huge size for memset.
  for (std::int32_t y = y0; y < y1; ++y)
    if (x1 > x0) std::memset(f->dirty + static_cast<std::int64_t>(y) * f->width + x0, 1, static_cast<std::size_t>(x1 - x0));
  new_tick(&_wf_set_redraw, 0, reinterpret_cast<std::intptr_t>(f));
}

void _wf_flame_redraw(daviri_flame* f) {
  set_redraw_rect(f, (qz_rect{0, 0, static_cast<float>(f->width), static_cast<float>(f->height)}));
}

void _wf_set_redraw(std::intptr_t data) {
  auto* frame = reinterpret_cast<daviri_flame*>(data);
  // The frame may have been freed since the tick was posted.
  bool listed = false;
  i_lock_task(daviri_flame_lock);
  // The pointer is only compared until it is found in the list; nothing is read through it before
  // that.
  for (daviri_flame* f = daviri_flame_list; f != nullptr && !listed; f = f->next) listed = f == frame;
  i_unlock_task(daviri_flame_lock, "_wf_set_redraw");
  if (!listed) return;
  wf_lock(frame);
  // Callback and argument are copied under the lock and used after it is released, so the callback
  // can call wf_redraw, which takes that lock. A closing frame gets no call.
  const flame_event_fn callback = frame_closing(frame) ? nullptr : frame->callback;
  const std::intptr_t argument = frame->callback_argument;
  wf_unlock(frame);
  if (callback != nullptr) callback(frame, 1, nullptr, argument);
}

// Takes wf_lock before _ex_lock and releases them in reverse. For a closing frame it returns 0 and
// leaves the plane untouched.
std::int32_t wf_redraw(daviri_flame* frame, daviri_plane* plane, int x, int y, int w, int h) {
  wf_lock(frame);
  if (frame_closing(frame)) {
    wf_unlock(frame);
    return 0;
  }
  _ex_lock(frame);
  const std::int32_t seq = __wf_redraw(frame, plane, x, y, w, h);
  _ex_unlock(frame);
  wf_unlock(frame);
  return seq;
}

namespace {

// Cuts a start and extent to 0..size in place and answers whether anything remains. With size 10,
// start -5 and extent 20 become 0 and 15, then 0 and 10.
bool clip_axis(int* at, int* extent, int size) {
  if (*at < 0) {
    *extent += *at;
    if (*extent <= 0) return false;
    *at = 0;
  }
  if (*at >= size) return false;
  if (*at + *extent > size) *extent = size - *at;
  return *extent > 0;
}

}  // namespace

std::int32_t __wf_redraw(daviri_flame* f, daviri_plane* plane, int x, int y, int w, int h) {
  // The plane starts as an empty pixel plane with corners (0, 0, -1, -1), which is what the caller
  // sees when the frame has no cells or the request lies outside it. A request inside the frame
  // with nothing to redraw gets all zeros instead.
  plane->kind = kPlanePixels;
  plane->sequence = 0;
  plane->pixels.clear();
  plane->x0 = 0;
  plane->y0 = 0;
  plane->x1 = -1;
  plane->y1 = -1;
  if (f->colours == nullptr || !clip_axis(&x, &w, f->width) || !clip_axis(&y, &h, f->height)) return 0;
  const std::int32_t rx0 = std::max(f->rx0, x), ry0 = std::max(f->ry0, y);
  const std::int32_t rx1 = std::min(f->rx1, x + w), ry1 = std::min(f->ry1, y + h);
  if (rect_empty(rx0, ry0, rx1, ry1)) {
    plane->x0 = plane->y0 = plane->x1 = plane->y1 = 0;
    return 0;
  }
  const std::int64_t cells = static_cast<std::int64_t>(f->width) * f->height;
  // A select rather than a conditional store, so that the loop runs on
  // vector registers.
  std::uint32_t* colours = f->colours;
  const std::uint8_t* dirty = f->dirty;
  // This runs over the whole frame, so dirty cells outside the request are blanked too. They keep
  // their dirty bytes and are filled by a later redraw.
  for (std::int64_t i = 0; i < cells; ++i) colours[i] = dirty[i] != 0 ? kCellNone : colours[i];
  overlay_work work{f->dirty, f->colours, f->width, f->height, rx0, ry0, rx1 - rx0, ry1 - ry0, nullptr, 0, 0, 0, 0};
  for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next)
    if ((layer->flags & (kLayerRemoving | kLayerHidden)) == 0) win_flame_overlay(f, layer, &work);
  // On-map pictures go in after the layers, so that no layer is drawn over them.
  wf_redraw_si(f, rx0, ry0, rx1, ry1);
  for (std::int32_t row = ry0; row < ry1; ++row)
    std::memset(f->dirty + static_cast<std::int64_t>(row) * f->width + rx0, 0, static_cast<std::size_t>(rx1 - rx0));
  // The redraw rectangle can shrink only if what is left is still a rectangle: all of it was
  // drawn, or a strip along one full side. From (0, 0, 100, 50), drawing (0, 0, 40, 50) leaves
  // (40, 0, 100, 50); drawing a piece from the middle leaves it unchanged.
  if (rx0 == f->rx0 && ry0 == f->ry0 && rx1 == f->rx1 && ry1 == f->ry1) {
    f->rx0 = f->ry0 = 0;
    f->rx1 = f->ry1 = -1;
  } else if (rx0 == f->rx0 && ry0 == f->ry0 && ry1 == f->ry1) {
    f->rx0 = rx1;
  } else if (ry0 == f->ry0 && rx1 == f->rx1 && ry1 == f->ry1) {
    f->rx1 = rx0;
  } else if (rx0 == f->rx0 && ry0 == f->ry0 && rx1 == f->rx1) {
    f->ry0 = ry1;
  } else if (rx0 == f->rx0 && rx1 == f->rx1 && ry1 == f->ry1) {
    f->ry1 = ry0;
  }
  plane->x0 = rx0;
  plane->y0 = ry0;
  plane->x1 = rx1;
  plane->y1 = ry1;
  copy_plane(f, plane, f->colours);
  plane->sequence = _get_env_seq(f);
  return plane->sequence;
}

// The plane's corners must be set first. Rows are packed without gaps although the source steps by
// the frame's width: for corners (2, 3, 5, 5) in a frame 10 wide, copying starts at cell 32 and
// yields 6 cells.
void copy_plane(const daviri_flame* f, daviri_plane* plane, const std::uint32_t* colours) {
  const std::int32_t w = plane->x1 - plane->x0, h = plane->y1 - plane->y0;
  plane->pixels.clear();
  plane->pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::int32_t row = 0; row < h; ++row) {
    const std::uint32_t* from = colours + static_cast<std::int64_t>(plane->y0 + row) * f->width + plane->x0;
    plane->pixels.insert(plane->pixels.end(), from, from + w);
  }
}

// Kind 0 means there is nothing to free, and an unknown kind panics. The kind and corners stay as
// they were; clear alone would keep the capacity, hence the shrink_to_fit calls.
void wf_free_plane(daviri_plane* plane) {
  if (plane->kind == 0) return;
  if (plane->kind != kPlanePixels && plane->kind != kPlaneZoomIndex) er_panic("wf_free_plane");
  plane->pixels.clear();
  plane->pixels.shrink_to_fit();
  plane->columns.clear();
  plane->columns.shrink_to_fit();
  plane->rows.clear();
  plane->rows.shrink_to_fit();
}
