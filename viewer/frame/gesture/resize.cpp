// A new frame size: the planes are rebuilt row by row at the new width
// about the centre cell, every layer resized and restarted, and the whole
// frame redrawn.
#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/view_step.h"

#include "runtime/memory/d_alloc.h"

#include <algorithm>
#include <cstring>

void _wf_change_size(daviri_flame* f, int old_width, int old_height) {
  if (f->width <= 0 || f->height <= 0 || f->width > kFrameMaxSide || f->height > kFrameMaxSide) return;
  _ex_lock(f);
  const int w = f->width, h = f->height;
  const std::size_t cells = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  auto* dirty = static_cast<std::uint8_t*>(d_calloc(cells, 1));
  auto* colours = static_cast<std::uint32_t*>(d_calloc(cells, sizeof(std::uint32_t)));
  for (std::size_t i = 0; i < cells; ++i) colours[i] = kCellNone;
  // The old centre cell lands on the new one; what fits is kept.
  if (f->colours != nullptr && old_width > 0 && old_height > 0) {
    const int ox = old_width / 2 - w / 2, oy = old_height / 2 - h / 2;
    for (int y = 0; y < h; ++y) {
      const int sy = y + oy;
      if (sy < 0 || sy >= old_height) continue;
      const int x0 = std::max(0, -ox), x1 = std::min(w, old_width - ox);
      if (x0 < x1)
        std::memcpy(colours + static_cast<std::size_t>(y) * w + x0,
                    f->colours + static_cast<std::size_t>(sy) * old_width + x0 + ox,
                    static_cast<std::size_t>(x1 - x0) * 4);
    }
  }
  if (f->dirty != nullptr) d_f_ree(f->dirty);
  if (f->colours != nullptr) d_f_ree(f->colours);
  f->dirty = dirty;
  f->colours = colours;
  f->rx0 = f->ry0 = 0;
  f->rx1 = f->ry1 = -1;
  for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next) {
    win_flame_resize(f, layer);
    layer->flags |= kLayerRestart;
    _wakeup_wf(f, layer);
  }
  // The view centre stays; the step is recomputed for the new size.
  if (f->base != nullptr && f->base->resource != nullptr) _calc_pitch(f, 1);
  _wf_flame_redraw(f);
  _ex_unlock(f);
}
