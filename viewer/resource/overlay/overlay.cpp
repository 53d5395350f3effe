/*
 * Composites a source plane of packed cells onto a destination plane through a mask. An overlay
 * entry is looked up by URL, with a shared default when none matches. Both compositing functions
 * first have ov_setup clip the request into a local copy, then walk the remaining rows. They
 * return -1 when nothing is left to draw and 0 otherwise.
 */
#include "viewer/resource/overlay/overlay.h"

#include <cmath>
#include <initializer_list>

overlay_entry* overlay_list = nullptr;
overlay_entry default_overlay = {nullptr, 1, &ovf_transparent, {}, 0.5f};

overlay_entry* search_overlay(const url_t* url) {
  for (overlay_entry* o = overlay_list; o != nullptr; o = o->next)
    if (url_cmp_str(&o->url, url) == 0) return o;
  return nullptr;
}

const overlay_entry* overlay_for(const url_t* url) {
  const overlay_entry* found = search_overlay(url);
  return found != nullptr ? found : &default_overlay;
}

namespace {

// One axis of the clipping: the position in the destination, the extent
// and the position in the source, against both planes' sizes.
bool clip_axis(std::int32_t* at, std::int32_t* extent, std::int32_t* source_at, std::int32_t destination_size,
               std::int32_t source_size) {
  if (*at >= destination_size) return false;
  // A negative position cuts the hidden head and moves the source along: at -3, extent 10 and
  // source_at 2 become 0, 7 and 5.
  if (*at < 0) {
    *extent += *at;
    *source_at -= *at;
    *at = 0;
    if (*extent <= 0 || *source_at >= source_size) return false;
  }
  if (*at + *extent > destination_size) *extent = destination_size - *at;
  return true;
}

// The mirror of clip_axis for a negative source position, which pushes the destination forward:
// source_at -4, extent 10 and at 1 become 0, 6 and 5.
bool clip_source_axis(std::int32_t* source_at, std::int32_t* extent, std::int32_t* at, std::int32_t destination_size,
                      std::int32_t source_size) {
  if (*source_at < 0) {
    *extent += *source_at;
    *at -= *source_at;
    *source_at = 0;
    if (*extent <= 0 || *at >= destination_size) return false;
  }
  if (*source_at + *extent > source_size) *extent = source_size - *source_at;
  return true;
}

}  // namespace

// Clips against the destination first, then the source. The second step can move x or y forward
// but shortens the extent by the same amount, so the far edge stays inside the destination. On -1,
// c may be only partly clipped.
int ov_setup(compositing_request* c, const compositing_request* request) {
  *c = *request;
  if (c->x >= c->destination_width || c->y >= c->destination_height) return -1;
  if (!clip_axis(&c->x, &c->width, &c->source_x, c->destination_width, c->source_width)) return -1;
  if (!clip_axis(&c->y, &c->height, &c->source_y, c->destination_height, c->source_height)) return -1;
  // Has to follow the destination clipping, which can advance the source position.
  if (c->source_x >= c->source_width || c->source_y >= c->source_height) return -1;
  if (!clip_source_axis(&c->source_x, &c->width, &c->x, c->destination_width, c->source_width)) return -1;
  if (!clip_source_axis(&c->source_y, &c->height, &c->y, c->destination_height, c->source_height)) return -1;
  // What is left may still be empty (a negative size from the start).
  return c->width > 0 && c->height > 0 ? 0 : -1;
}

std::int32_t ov_default(const overlay_entry*, const compositing_request* request) {
  compositing_request c;
  if (ov_setup(&c, request) != 0) return -1;
  for (std::int32_t row = 0; row < c.height; ++row) {
    // The mask has the destination's coordinates and row length, while the source uses its own.
    // The cast makes the row product 64-bit, so large planes don't overflow it.
    const std::uint8_t* mask = c.mask + static_cast<std::int64_t>(c.y + row) * c.destination_width + c.x;
    std::uint32_t* d = c.destination + static_cast<std::int64_t>(c.y + row) * c.destination_width + c.x;
    const std::uint32_t* s = c.source + static_cast<std::int64_t>(c.source_y + row) * c.source_width + c.source_x;
    for (std::int32_t i = 0; i < c.width; ++i)
      if (mask[i] != 0 && (s[i] & kCellNoColour) == 0) d[i] = s[i] & ~kCellMark;
  }
  return 0;
}

std::int32_t ovf_transparent(const overlay_entry* overlay, const compositing_request* request) {
  compositing_request c;
  if (ov_setup(&c, request) != 0) return -1;
  // Opacity as a fixed-point fraction of 4096: 0.5 gives 2048.
  const std::uint32_t weight = static_cast<std::uint32_t>(std::lround(overlay->opacity * 4096.0f));
  const bool transparent = overlay->opacity == 0.0f;
  for (std::int32_t row = 0; row < c.height; ++row) {
    const std::uint8_t* mask = c.mask + static_cast<std::int64_t>(c.y + row) * c.destination_width + c.x;
    std::uint32_t* d = c.destination + static_cast<std::int64_t>(c.y + row) * c.destination_width + c.x;
    const std::uint32_t* s = c.source + static_cast<std::int64_t>(c.source_y + row) * c.source_width + c.source_x;
    for (std::int32_t i = 0; i < c.width; ++i) {
      if (mask[i] == 0) continue;
      std::uint32_t source = s[i];
      if ((source & kCellNoColour) != 0 || transparent) continue;
      // A destination cell without colour has nothing to blend with, so it takes the source whole,
      // whatever the non-zero opacity; a nearly full weight does the same.
      if ((d[i] & kCellNoColour) != 0 || weight >= 4095) {
        d[i] = source & ~kCellMark;
        continue;
      }
      // Blends three 10-bit channels separately. Source 1000 over destination 200 at weight 2048
      // gives (2048000 + 409600) >> 12 = 600. Starting from zero leaves the top two bits clear.
      std::uint32_t blended = 0;
      for (int shift : {0, 10, 20}) {
        std::uint32_t sc = (source >> shift) & 0x3FF;
        std::uint32_t dc = (d[i] >> shift) & 0x3FF;
        blended |= (((sc * weight + dc * (4096 - weight)) >> 12) & 0x3FF) << shift;
      }
      d[i] = blended;
    }
  }
  return 0;
}
