// Redraw planes: the pixels of a rectangle of a frame, received as a plane
// list (ID (X0 Y0 X1 Y1) FORMAT DATA) with raw, GIF or JPEG bytes, held as
// 32-bit colour cells of three 10-bit channels.
#pragma once

#include "lang/values/value.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A cell without colour.
constexpr std::uint32_t kPlaneNoColor = 0x40000000u;

// Kind 2 carries a zoom index instead of cells: the source column of each
// target column and the source row of each target row (-1 outside).
enum : std::int32_t { kPlanePixels = 1, kPlaneZoomIndex = 2 };

struct daviri_plane {
  std::int32_t kind = 0;
  std::int32_t sequence = 0;
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<std::uint32_t> pixels;  // row by row, width x height
  std::vector<std::int32_t> columns, rows;  // kind 2
};

// An 8-bit r, g, b pixel as its colour cell: each channel in the top 8 bits
// of its 10-bit slot.
constexpr std::uint32_t rgb_cell(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return std::uint32_t{r} << 2 | std::uint32_t{g} << 12 | std::uint32_t{b} << 22;
}

// The plane's cells from `count` four-byte pixels (the fourth byte unread).
void copy_to_qzp_rgb4(daviri_plane* plane, const unsigned char* bytes, std::size_t count);

// Fills a pixel plane from a plane list; the ID, or 0 when the list is not
// a plane list, the rectangle is reversed or too large, or the data do not
// decode to the rectangle's width times height. Kind, sequence number and
// rectangle are set before the data are tested.
std::int32_t list2qzp(qn_sexp* list, daviri_plane* plane);

// The same from the list's parts.
std::int32_t plane_from_data(daviri_plane* plane, std::int32_t id, const std::int64_t rect[4],
                             const char* format, const unsigned char* data, std::size_t length);
