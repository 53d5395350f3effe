// Overlays: how the pixels of a layer showing a coordinate system are
// composed into a frame's colour plane. Each coordinate resource holds
// one, found by its URL among the registered overlays or else the default
// one (transparent, opacity 0.5).
//
// Colour cells are 32 bits: three 10-bit channels in bits 0-9, 10-19 and
// 20-29; bit 30 marks a cell without colour; bit 31 is a mark composing
// clears.
#pragma once

#include "runtime/url/url.h"

#include <cstdint>

constexpr std::uint32_t kCellNoColour = 0x40000000;
constexpr std::uint32_t kCellMark = 0x80000000;

struct overlay_entry;

// A rectangle to compose: sizes and positions in cells; the mask holds
// one byte per destination cell (non-zero: compose it), row by row with
// the destination's row length.
struct compositing_request {
  const std::uint8_t* mask;
  std::uint32_t* destination;
  std::int32_t destination_width;
  std::int32_t destination_height;
  std::int32_t x;
  std::int32_t y;
  std::int32_t width;
  std::int32_t height;
  const std::uint32_t* source;
  std::int32_t source_width;
  std::int32_t source_height;
  std::int32_t source_x;
  std::int32_t source_y;
};

// -1 when nothing was left to compose after clipping; otherwise a value
// without meaning.
using compositing_fn = std::int32_t (*)(const overlay_entry* overlay, const compositing_request* request);

struct overlay_entry {
  overlay_entry* next;
  std::int32_t kind;  // 1 for the default overlay
  compositing_fn compose;
  url_t url;      // empty for the default overlay
  float opacity;  // 0 to 1
};

// The registered overlays (none are registered so far) and the default.
extern overlay_entry* overlay_list;
extern overlay_entry default_overlay;

// The first registered overlay whose URL equals the given one, or null.
overlay_entry* search_overlay(const url_t* url);
// The overlay a coordinate of that URL uses: a registered one, else the
// default.
const overlay_entry* overlay_for(const url_t* url);

// Copies the request into *clipped and clips it to both planes: 0, or -1
// when nothing is left to compose.
int ov_setup(compositing_request* clipped, const compositing_request* request);
// Opaque: every masked cell whose source cell has a colour takes the
// source cell with the mark cleared.
std::int32_t ov_default(const overlay_entry* overlay, const compositing_request* request);
// Blends by the overlay's opacity in 12-bit fixed point.
std::int32_t ovf_transparent(const overlay_entry* overlay, const compositing_request* request);
