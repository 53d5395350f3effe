#include "viewer/resource/status/daviri_plane.h"

#include "viewer/resource/status/image_decode.h"

#include <cstring>
#include <string>

void copy_to_qzp_rgb4(daviri_plane* plane, const unsigned char* bytes, std::size_t count) {
  plane->pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* p = bytes + 4 * i;
    plane->pixels[i] = rgb_cell(p[0], p[1], p[2]);
  }
}

std::int32_t plane_from_data(daviri_plane* plane, std::int32_t id, const std::int64_t rect[4],
                             const char* format, const unsigned char* data, std::size_t length) {
  plane->pixels.clear();
  plane->kind = kPlanePixels;
  plane->sequence = id;
  // The rectangle's items are read as 32-bit words; w and h in 64 bits so
  // that no pair of corners overflows.
  std::int32_t x0 = static_cast<std::int32_t>(rect[0]);
  std::int32_t y0 = static_cast<std::int32_t>(rect[1]);
  std::int32_t x1 = static_cast<std::int32_t>(rect[2]);
  std::int32_t y1 = static_cast<std::int32_t>(rect[3]);
  std::int64_t w = std::int64_t{x1} - x0;
  std::int64_t h = std::int64_t{y1} - y0;
  plane->x0 = x0;
  plane->y0 = y0;
  plane->x1 = x1;
  plane->y1 = y1;
  if (w < 0 || h < 0 || w * h > kDecodePixelLimit) return 0;
  const std::size_t cells = static_cast<std::size_t>(w * h);
  if (std::strcmp(format, "raw") == 0) {
    if (length / 4 < cells) return 0;
    // Straight from the block when its cells are aligned (the heap's
    // blocks are): no clearing of a megabyte about to be overwritten.
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(std::uint32_t) == 0) {
      const auto* first = reinterpret_cast<const std::uint32_t*>(data);
      plane->pixels.assign(first, first + cells);
    } else {
      plane->pixels.resize(cells);
      if (cells > 0) std::memcpy(plane->pixels.data(), data, cells * 4);
    }
    return id;
  }
  bool gif = std::strcmp(format, "gif") == 0;
  if (!gif && std::strcmp(format, "jpeg") != 0) return 0;
  int width = 0;
  int height = 0;
  int transparency = -1;
  std::vector<unsigned char> decoded;
  bool ok = gif ? gif_uncompress(&width, &height, &transparency, &decoded, data, length)
                : jpeg_uncompress(&width, &height, &decoded, data, length);
  // An image of another size than the rectangle would leave cells unset or
  // run past the frame's buffer.
  if (!ok || std::int64_t{width} * height != std::int64_t(cells)) return 0;
  copy_to_qzp_rgb4(plane, decoded.data(), cells);
  return id;
}

namespace {

bool is_ascii(const l_char* text, const char* ascii) {
  for (; *ascii != 0; ++text, ++ascii) {
    if (*text != static_cast<l_char>(static_cast<unsigned char>(*ascii))) return false;
  }
  return *text == 0;
}

// The n items of a list, or false when it is shorter or not a list.
bool take_items(qn_sexp* list, qn_sexp** items, int n) {
  for (int i = 0; i < n; ++i) {
    if (get_type(list) != SEXP_PAIR) return false;
    items[i] = as_pair(list)->car;
    list = as_pair(list)->cdr;
  }
  return true;
}

}  // namespace

std::int32_t list2qzp(qn_sexp* list, daviri_plane* plane) {
  qn_sexp* parts[4];
  if (!take_items(list, parts, 4)) return 0;
  qn_sexp* corners_list[4];
  if (get_type(parts[0]) != SEXP_INTEGER || get_type(parts[2]) != SEXP_STRING ||
      get_type(parts[3]) != SEXP_RAW || !take_items(parts[1], corners_list, 4)) {
    return 0;
  }
  std::int64_t corners[4];
  for (int i = 0; i < 4; ++i) {
    if (get_type(corners_list[i]) != SEXP_INTEGER) return 0;
    corners[i] = as_integer(corners_list[i])->value;
  }
  const l_char* format = as_string(parts[2])->text;
  const char* name = is_ascii(format, "raw")    ? "raw"
                     : is_ascii(format, "gif")  ? "gif"
                     : is_ascii(format, "jpeg") ? "jpeg"
                                                : "";
  qn_raw* raw = as_raw(parts[3]);
  std::size_t length = raw->length < 0 ? 0 : static_cast<std::size_t>(raw->length);
  return plane_from_data(plane, static_cast<std::int32_t>(as_integer(parts[0])->value), corners, name,
                         raw->data, length);
}
