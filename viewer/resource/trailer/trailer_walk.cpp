/*
 * Turns trailer bytes into polygon objects. walk_trailer sizes, converts and reads one record at a
 * time; colours go to a list local to the walk, and point lists look up their colours there, so a
 * colour must precede the points that use it. Objects outlive the walk and are updated by later
 * records of the same code.
 */
#include "viewer/resource/trailer/trailer_walk.h"

#include "viewer/resource/trailer/zlib_inflate.h"

#include <algorithm>
#include <forward_list>

std::uint32_t color_channel10(float value) {
  if (!(value > 0.0f)) return 0;  // also NaN
  float scaled = 1024.0f * value;
  // The cap keeps a channel within 10 bits, so it cannot spill into its neighbour in the cell: 1.0
  // scales to 1024 and becomes 1023, 0.5 becomes 512.
  if (scaled >= 1023.0f) return 1023;
  return static_cast<std::uint32_t>(scaled);
}

qz_color make_qz_color(const trailer_color& color) {
  qz_color out;
  out.cell = color_channel10(color.red) | color_channel10(color.green) << 10 |
             color_channel10(color.blue) << 20;
  out.opacity = color.opacity;
  out.transparency = 1.0f - color.opacity;
  return out;
}

namespace {

const trailer_color* find_color(const std::forward_list<trailer_color>& colors, std::uint16_t id) {
  // New colours are pushed to the front, so the first match is the latest one.
  for (const trailer_color& color : colors) {
    if (color.id == id) return &color;
  }
  return nullptr;
}

void add_points(const unsigned char* record, const std::forward_list<trailer_color>& colors,
                const qz_rect& minrect, vector_objects* objects) {
  trailer_points_header header = read_points_header(record);
  // Creates the object on first use, even if no point then passes the rectangle. An existing
  // object keeps its earlier points, and its colours where the lookups below find nothing.
  polygon2d& object = (*objects)[header.code];
  object.code = header.code;
  object.shape = header.shape;
  if (const trailer_color* fill = find_color(colors, header.fill_color)) {
    object.fill = make_qz_color(*fill);
    object.has_fill = true;
  }
  if (const trailer_color* line = find_color(colors, header.line_color)) {
    object.line = make_qz_color(*line);
    object.has_line = true;
  }
  bool everywhere = rect_is_empty(minrect);
  for (std::uint32_t i = 0; i < header.count; ++i) {
    trailer_point p = read_trailer_point(record, i);
    if (!everywhere && !rect_contains(minrect, p.x, p.y)) continue;
    // The key drops the flag, so 5 and 0x80000005 are one point and the later replaces the
    // earlier.
    object.points[p.number & ~kPointFlag] = {p.number, p.x, p.y, p.lod_low, p.lod_high};
    object.lod_low = std::min(object.lod_low, p.lod_low);
    object.lod_high = std::max(object.lod_high, p.lod_high);
    if (rect_is_empty(object.box)) {
      object.box = {p.x, p.y, p.x, p.y};
    } else {
      object.box = {std::min(object.box.x0, p.x), std::min(object.box.y0, p.y),
                    std::max(object.box.x1, p.x), std::max(object.box.y1, p.y)};
    }
  }
}

}  // namespace

trailer_walk_result walk_trailer(unsigned char* bytes, std::size_t count, const qz_rect& minrect,
                                 vector_objects* objects) {
  trailer_walk_result result;
  std::forward_list<trailer_color> colors;
  trailer_cursor cursor{bytes, 0, bytes};
  std::size_t left = count;
  while (left > 0) {
    // The length comes from the stream-order header; a record that claims
    // more than is left (or cannot be sized) ends the walk unused.
    std::uint64_t length = trailer_stream_length(cursor.current, left);
    // Stopping here leaves `complete` false, while objects from earlier records stay changed.
    if (length == 0 || length > left) return result;
    change_endian_trailer_to_host(cursor.current);
    // Not null: a nonzero length above means the type is known.
    unsigned char* record = get_trailer(&cursor);
    // Cannot wrap: the cursor's length, recomputed from the converted count, equals the length
    // just checked.
    left -= cursor.length;
    if (record[0] == kTrailerColor) {
      colors.push_front(read_color_trailer(record));
    } else {
      add_points(record, colors, minrect, objects);
    }
    ++result.records;
    cursor.current = cursor.next;
  }
  // Reached only when the records fill the bytes exactly; an empty stream is complete with zero
  // records.
  result.complete = true;
  return result;
}

bool walk_trailer_stream(const unsigned char* bytes, std::size_t count, const qz_rect& minrect,
                         vector_objects* objects, trailer_walk_result* result) {
  std::vector<unsigned char> inflated;
  // The walk rewrites its bytes, so it works on the inflated copy; on failure `result` is left
  // untouched.
  if (!zlib_uncompress(&inflated, bytes, count)) return false;
  *result = walk_trailer(inflated.data(), inflated.size(), minrect, objects);
  return true;
}
