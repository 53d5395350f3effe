/*
 * Turns two stored reply layouts into blocks of colour cells. Both decoders check the sizes first,
 * allocate a block filled with the no-colour value and then overwrite what the data cover, so a
 * partial reply still gives a whole block. For a CR record each tile is unpacked to four-byte
 * pixels, written directly or added to the parent's cells, and freed before the next one. An R64
 * item holds plain pixels, which are packed row after row without an intermediate buffer. Nothing
 * is kept between calls, and the parent block is only read.
 */
#include "matrix/old/old_tiles.h"

#include "matrix/codec/jpeg_codec.h"
#include "matrix/types/descriptors.h"
#include "runtime/fields/raster_helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// On false *out keeps its old value, so callers must test the result before using the number.
bool integer_of(qn_sexp* v, std::int64_t* out) {
  if (get_type(v) != SEXP_INTEGER) return false;
  *out = as_integer(v)->value;
  return true;
}

// The range check runs on the 64-bit values, before they are narrowed to 32 bits. The lower bound
// of 1 also matters to uncompress_r64, which divides by the width.
bool block_sizes(qn_sexp* w, qn_sexp* h, std::int32_t* width, std::int32_t* height) {
  std::int64_t a = 0, b = 0;
  if (!integer_of(w, &a) || !integer_of(h, &b)) return false;
  if (a < 1 || b < 1 || a > kOldBlockSide || b > kOldBlockSide) return false;
  *width = static_cast<std::int32_t>(a);
  *height = static_cast<std::int32_t>(b);
  return true;
}

// The fill passed in the shape makes each cell start as kNoColourCell; the decoders rely on this
// and never mark uncovered cells themselves.
void* new_cells(std::int32_t width, std::int32_t height, int kind) {
  const std::int32_t sizes[2] = {width, height};
  const std::uint32_t fill = kNoColourCell;
  vector_shape shape{2, sizes, &fill, nullptr};
  return mx_type_uint32_v.alloc(&mx_type_uint32_v, kind, &shape, nullptr, __FILE__, __LINE__);
}

std::uint32_t* cells_of(void* block) { return reinterpret_cast<std::uint32_t*>(vec_data(block)); }

// JPEG tiles are refused above one block before their pixels are
// allocated.
int tile_header(jpeg_image_info* info, void* user) {
  // Returning 0 here stops the load before HeaderCallback runs.
  if (info->bits_per_pixel != 24 || info->width > kOldBlockSide || info->height > kOldBlockSide) return 0;
  return HeaderCallback(info, user);
}

int clamp_byte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

void copy_buf_p_of(std::uint32_t* cells, const unsigned char* bytes, int width, int height) {
  const std::int64_t n = static_cast<std::int64_t>(width) * height;
  // Three source bytes make one cell: 1, 2, 3 become 1 << 2 | 2 << 12 | 3 << 22 = 12591108. A
  // height of 0 writes nothing.
  for (std::int64_t k = 0; k < n; ++k) cells[k] = colour_cell(bytes[3 * k], bytes[3 * k + 1], bytes[3 * k + 2]);
}

void copy_buf_g_of(std::uint32_t* cells, const unsigned char* bytes, int width, int height) {
  const std::int64_t n = static_cast<std::int64_t>(width) * height;
  for (std::int64_t k = 0; k < n; ++k) cells[k] = colour_cell(bytes[k], bytes[k], bytes[k]);
}

unsigned char* unpack_cr_tile(const unsigned char* data, std::int32_t length, int* tw, int* th, std::int8_t bias[3]) {
  *tw = *th = 0;
  // The first four bytes are the coding letter and one signed bias per colour; the payload starts
  // after them and may be empty at this point.
  if (data == nullptr || length < 4) return nullptr;
  for (int c = 0; c < 3; ++c) bias[c] = static_cast<std::int8_t>(data[1 + c]);
  const unsigned char* payload = data + 4;
  const std::size_t size = static_cast<std::size_t>(length) - 4;
  if (data[0] == 'n') return none_uncompress(tw, th, payload, size);
  if (data[0] == 'j') {
    jpeg_pixel_buffer buffer{nullptr, 0, 0};
    if (LoadJPGFromMemory(payload, size, tile_header, ReadCallback, &buffer) != 1) {
      // The load can fail after the pixel buffer was allocated, so it is released here; the caller
      // sees only null and has nothing to free.
      std::free(buffer.pixels);
      return nullptr;
    }
    *tw = static_cast<int>(buffer.width);
    *th = static_cast<int>(buffer.height);
    return buffer.pixels;
  }
  std::fprintf(stderr, "get_cr_buf unsupport type %c\n", data[0]);
  return nullptr;
}

// Fails as a whole only for a bad parent, bad sizes or no memory. A bad tile or position is
// skipped and its cells stay without colour.
void* uncompress_cr(const void* parent, qn_sexp* record, int kind) {
  if (parent != nullptr && vec_dims(parent) != 2) return nullptr;
  std::int32_t width = 0, height = 0;
  if (!block_sizes(get_el(record, 0), get_el(record, 1), &width, &height)) return nullptr;
  void* block = new_cells(width, height, kind);
  if (block == nullptr) return nullptr;
  std::uint32_t* cells = cells_of(block);
  const std::uint32_t* parent_cells = parent != nullptr ? reinterpret_cast<const std::uint32_t*>(vec_data(parent)) : nullptr;
  const std::int64_t pw = parent != nullptr ? vec_size(parent, 0) : 0;
  const std::int64_t ph = parent != nullptr ? vec_size(parent, 1) : 0;
  qn_sexp* positions = get_el(record, 2);
  qn_sexp* tiles = get_el(record, 3);
  // Tiles and positions are matched by order, so both lists advance together, also on continue;
  // the shorter one ends the loop.
  for (; get_type(tiles) == SEXP_PAIR && get_type(positions) == SEXP_PAIR;
       tiles = as_pair(tiles)->cdr, positions = as_pair(positions)->cdr) {
    qn_sexp* tile = as_pair(tiles)->car;
    qn_sexp* position = as_pair(positions)->car;
    if (get_type(tile) != SEXP_RAW) {
      std::fprintf(stderr, "RAW %i\n", static_cast<int>(get_type(tile)));
      continue;
    }
    std::int64_t cx = 0, cy = 0, x = 0, y = 0;
    // A position is (cx cy x y): cx, cy place the tile in this block, while x, y locate it for the
    // parent lookup. Negative values are refused because the remainder and the cell index below
    // need non-negative numbers.
    if (!integer_of(get_el(position, 0), &cx) || !integer_of(get_el(position, 1), &cy) ||
        !integer_of(get_el(position, 2), &x) || !integer_of(get_el(position, 3), &y) || cx < 0 || cy < 0 ||
        x < 0 || y < 0)
      continue;
    int tw = 0, th = 0;
    std::int8_t bias[3];
    unsigned char* pixels = unpack_cr_tile(as_raw(tile)->data, as_raw(tile)->length, &tw, &th, bias);
    if (pixels == nullptr) continue;
    // Tile pixels beyond the block are not written.
    const std::int64_t iw = std::min<std::int64_t>(tw, width - cx), jh = std::min<std::int64_t>(th, height - cy);
    // A tile that starts at or past the edge gives a limit of zero or less, so the loops do not
    // run. With width 200, cx 128 and a 128 wide tile, iw is 72.
    for (std::int64_t j = 0; j < jh; ++j) {
      for (std::int64_t i = 0; i < iw; ++i) {
        const unsigned char* p = pixels + 4 * (j * tw + i);
        std::uint32_t& cell = cells[(cx + i) + width * (cy + j)];
        if (parent_cells == nullptr) {
          cell = colour_cell(p[0], p[1], p[2]);
          continue;
        }
        // Two by two cells share one parent cell, and the remainder wraps the position into a
        // parent block: x + i = 259 gives 129, and 512 gives 256 % 256 = 0.
        const std::int64_t px = ((x + i) / 2) % 256, py = ((y + j) / 2) % 256;
        // A parent cell outside the parent block counts as no colour.
        const std::uint32_t pc = px < pw && py < ph ? parent_cells[px + pw * py] : kNoColourCell;
        // The no-colour value has only bit 30 set, just above the blue field (bits 22 to 29), so
        // such a parent reads as 0, 0, 0 and the difference is added to black.
        const int pr = static_cast<int>((pc >> 2) & 0xFF), pg = static_cast<int>((pc >> 12) & 0xFF),
                  pb = static_cast<int>((pc >> 22) & 0xFF);
        // colour_cell does not mask its arguments, so the sum must be clamped first: a negative
        // one, cast to unsigned, would set bits of the other colours. 250 + 10 is stored as 255.
        cell = colour_cell(static_cast<unsigned>(clamp_byte(pr + cr_inv_cal(p[0], bias[0]))),
                           static_cast<unsigned>(clamp_byte(pg + cr_inv_cal(p[1], bias[1]))),
                           static_cast<unsigned>(clamp_byte(pb + cr_inv_cal(p[2], bias[2]))));
      }
    }
    std::free(pixels);
  }
  return block;
}

void* uncompress_r64(qn_sexp* item, int kind) {
  std::int32_t width = 0, height = 0;
  if (!block_sizes(get_el(item, 0), get_el(item, 1), &width, &height)) return nullptr;
  qn_sexp* type = get_el(item, 2);
  qn_sexp* data = get_el(item, 3);
  void* block = new_cells(width, height, kind);
  if (block == nullptr) return nullptr;
  const bool three = get_type(type) == SEXP_STRING && as_string(type)->text != nullptr && as_string(type)->text[0] == 'P';
  // Without raw data the answer is still a block, with no cell coloured, and not null.
  if (get_type(data) != SEXP_RAW) return block;
  // The row size follows from the kind: 256 wide three-byte pixels take 768 bytes, so 2000 bytes
  // give 2 whole rows and the last 464 bytes are ignored.
  const int bytes_per_pixel = three ? 3 : 1;
  // Only whole rows that are there are packed; a short item leaves the
  // rest without colour.
  const std::int64_t rows = std::min<std::int64_t>(height, as_raw(data)->length / (static_cast<std::int64_t>(width) * bytes_per_pixel));
  if (three) {
    copy_buf_p_of(cells_of(block), as_raw(data)->data, width, static_cast<int>(rows));
  } else {
    copy_buf_g_of(cells_of(block), as_raw(data)->data, width, static_cast<int>(rows));
  }
  return block;
}
