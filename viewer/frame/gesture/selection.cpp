// Selection overlays: painting a clicked object's highlight through the
// layers' select operations, the colours under it and its removal.
#include "viewer/frame/gesture/selection.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/planes.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"

#include <algorithm>
#include <cstring>

namespace {

// A cell holds three ten-bit colour channels, at bits 0, 10 and 20.
constexpr std::uint32_t kChannel = 0x3ffu;
constexpr std::uint32_t kHighlightRed = 1023;
constexpr float kAlpha = 0.4f;

// An overlay without cells covers nothing, which also keeps select_color from reading through a
// null pointer.
bool covers(const wf_select_overlay* o, int x, int y) {
  return o->cells != nullptr && x >= o->x && y >= o->y && x - o->x < o->width && y - o->y < o->height;
}

bool has_colour(std::uint32_t cell) { return (cell & kCellNone) == 0; }

// Each channel becomes a quarter of itself plus 768, so 0 gives 768, 512 gives 896 and 1023 stays
// 1023. It cannot spill into the next channel, and the top two bits are kept.
std::uint32_t lighter(std::uint32_t cell) {
  std::uint32_t out = cell & ~0x3fffffffu;
  for (int shift = 0; shift < 30; shift += 10) out |= ((((cell >> shift) & kChannel) >> 2) + 768) << shift;
  return out;
}

}  // namespace

std::uint32_t* new_select_cells(wf_select_overlay* o, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  if (o->cells != nullptr) d_f_ree(o->cells);
  o->cells = nullptr;
  // The old cells are already gone here, so a refused size leaves the overlay with null cells,
  // which _wf_select takes as nothing painted.
  if (w <= 0 || h <= 0 || w > kFrameMaxSide || h > kFrameMaxSide) return nullptr;
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  o->cells = static_cast<std::uint32_t*>(d_alloc(static_cast<std::int32_t>(n * 4)));
  for (std::size_t i = 0; i < n; ++i) o->cells[i] = kCellNone;
  o->x = x;
  o->y = y;
  o->width = w;
  o->height = h;
  return o->cells;
}

void free_select_overlay(wf_select_overlay* o) {
  if (o == nullptr) return;
  if (o->cells != nullptr) d_f_ree(o->cells);
  d_f_ree(o);
}

std::uint32_t select_color(const daviri_flame* f, std::uint32_t colour, int x, int y) {
  // The colour found so far is passed from the newest overlay to the oldest. Starting transparent,
  // two overlays that both hold 1023 give 1023 first; the second finds the same colour and
  // lightens it to red 1023 with the other two channels at 768.
  for (const wf_select_overlay* o = f->selections; o != nullptr; o = o->next) {
    if (!covers(o, x, y)) continue;
    const std::uint32_t b = o->cells[static_cast<std::int64_t>(y - o->y) * o->width + (x - o->x)];
    if (!has_colour(b)) continue;
    if (!has_colour(colour) || o->alpha == 1.0f) {
      colour = b;
    } else if (o->alpha == 0.0f) {
      // keeps the colour
    } else if (colour != b) {
      colour = b;
    } else {
      colour = lighter(colour);
    }
  }
  return colour;
}

void _wf_select(daviri_flame* f, std::uint32_t* cells, std::int32_t rect[4], infolist_entry* info) {
  // The inverted rectangle means nothing painted yet, so the union at the end is skipped if no
  // cell is set.
  std::int32_t painted[4] = {0, 0, -1, -1};
  for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next) {
    if ((layer->flags & (kLayerRemoving | kLayerHidden)) != 0 || layer->resource == nullptr) continue;
    auto* overlay = static_cast<wf_select_overlay*>(d_calloc(1, sizeof(wf_select_overlay)));
    select_record record{info, add_mh(&f->view, layer->chain), nullptr, {kHighlightRed, 1.0f, 0},
                         overlay, f->width, f->height};
    // Whether the layer counts as hit is judged by the overlay's cells, not by the operation's
    // answer. The chain was made for this call and is freed right after it.
    select_resource(layer->resource, &record);
    free_mh(record.chain);
    if (overlay->cells == nullptr) {
      free_select_overlay(overlay);
      continue;
    }
    overlay->alpha = kAlpha;
    overlay->one_minus_alpha = 1.0f - kAlpha;
    // The overlay is linked before painting because select_color reads the frame's list and must
    // see the new one.
    overlay->next = f->selections;
    f->selections = overlay;
    const int x0 = std::max(0, overlay->x), y0 = std::max(0, overlay->y);
    // The sum is made in 64 bits, so an overlay reaching far to the right cannot overflow before
    // it is clipped to the frame.
    const int x1 = std::min<std::int64_t>(f->width, std::int64_t{overlay->x} + overlay->width);
    const int y1 = std::min<std::int64_t>(f->height, std::int64_t{overlay->y} + overlay->height);
    // Only cells whose x and y are both even or both odd are painted. From x0 = 3, row 4 starts at
    // 4 and row 5 at 3, which gives the checkerboard.
    for (int y = y0; y < y1; ++y)
      for (int x = x0 + ((x0 ^ y) & 1); x < x1; x += 2) {
        const std::uint32_t b = overlay->cells[static_cast<std::int64_t>(y - overlay->y) * overlay->width + (x - overlay->x)];
        if (!has_colour(b)) continue;
        cells[static_cast<std::int64_t>(y) * f->width + x] = select_color(f, kCellNone, x, y);
        insert_vrect(painted, x, y);
      }
    // The first layer that painted something ends the search; layers after it are not asked.
    break;
  }
  if (painted[0] < painted[2] && painted[1] < painted[3]) {
    // An empty rectangle from the caller is replaced, as uniting with it would draw its
    // meaningless corners into the result.
    if (rect[0] >= rect[2] || rect[1] >= rect[3]) {
      std::memcpy(rect, painted, sizeof painted);
    } else {
      rect[0] = std::min(rect[0], painted[0]);
      rect[1] = std::min(rect[1], painted[1]);
      rect[2] = std::max(rect[2], painted[2]);
      rect[3] = std::max(rect[3], painted[3]);
    }
  }
}

int _wf_purge_select(daviri_flame* f) {
  if (f->selections == nullptr) return -1;
  while (f->selections != nullptr) {
    wf_select_overlay* o = f->selections;
    f->selections = o->next;
    const int x0 = std::max(0, o->x), y0 = std::max(0, o->y);
    const int x1 = std::min<std::int64_t>(f->width, std::int64_t{o->x} + o->width);
    const int y1 = std::min<std::int64_t>(f->height, std::int64_t{o->y} + o->height);
    // The overlay's whole clipped rectangle is marked dirty, including cells that were never
    // painted. One lying outside the frame is only freed.
    if (x0 < x1 && y0 < y1 && f->dirty != nullptr) {
      const std::int32_t r[4] = {x0, y0, x1, y1};
      insert_redraw_r(f, r);
      for (int y = y0; y < y1; ++y) std::memset(f->dirty + static_cast<std::int64_t>(y) * f->width + x0, 1, x1 - x0);
    }
    free_select_overlay(o);
  }
  return 0;
}

std::int32_t wf_purge_select(daviri_flame* f) {
  wf_lock(f);
  if (frame_closing(f) || _wf_purge_select(f) != 0) {
    wf_unlock(f);
    return 0;
  }
  const std::int32_t seq = _get_env_seq(f);
  wf_unlock(f);
  // The redraw is left to a tick posted after the lock is released; the sequence number was read
  // while it was still held.
  new_tick(&_wf_set_redraw, 0, reinterpret_cast<std::intptr_t>(f));
  return seq;
}
