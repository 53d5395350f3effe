/*
 * Turns an inflated stream of big-endian records into polygon objects of a vector store.
 * parse_trailer_stream inflates the bytes and hands them to parse_trailer_records, which checks a
 * record's full length before using it, then either adds a colour to a list that lives for one
 * parse or passes the record to apply_points. That function finds or creates the polygon, feeds
 * its points to insert_point and enters the object in the rect tree again when its box or levels
 * changed. Colours are looked up while a point list is applied, so a colour record must come
 * before the lists that name it.
 */
#include "viewer/vector/trailer_polygons.h"

#include "viewer/resource/trailer/zlib_inflate.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

float befloat(const unsigned char* p) {
  std::uint32_t bits = be32(p);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

struct color_record {
  std::uint16_t id;
  object_color color;
};

// The newest colour record of the id, or null.
const object_color* search_color_id(const std::vector<color_record>& list, std::uint16_t id) {
  // The pointer returned is into the vector and lasts only until the next push_back, so callers
  // copy the colour at once.
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->id == id) return &it->color;
  return nullptr;
}

bool outside(const float* m, float x, float y) {
  // An unset rectangle excludes nothing; points on the border of a set one count as inside.
  if (m[0] > m[2]) return false;
  return x < m[0] || y < m[1] || x > m[2] || y > m[3];
}

void apply_points(vector_store* store, const unsigned char* record, bool is_long, std::uint64_t n,
                  const std::vector<color_record>& colors, trailer_parse* out, const trailer_point_filer& file_point) {
  // The long form has a 32-bit count at byte 8, which moves the code on to byte 12.
  const std::uint32_t code = is_long ? be32(record + 12) : be32(record + 8);
  vector_object* object = search_obj(store, code);
  if (object == nullptr) {
    object = new_object(store, kObjectPolygon, code);
  } else if (object->type != kObjectPolygon) {
    // A mark of the same code keeps its own fields.
    return;
  }
  object->kind = record[1];
  // An id without a colour record leaves the object's present colour in place.
  if (const object_color* c = search_color_id(colors, be16(record + 2))) object->padding_color = *c;
  if (const object_color* c = search_color_id(colors, be16(record + 4))) object->line_color = *c;
  const qz_rect old = object->box;
  const std::int16_t old_low = object->level_low, old_high = object->level_high;
  qz_rect box = old;
  const std::size_t head = is_long ? 16 : 12, size = is_long ? 16 : 12;
  for (std::uint64_t i = 0; i < n; ++i) {
    const unsigned char* p = record + head + i * size;
    // Levels are signed bytes: 0xff reads as -1, not 255.
    const std::int32_t low = static_cast<std::int8_t>(p[0]);
    const std::int32_t high = static_cast<std::int8_t>(p[1]);
    std::uint32_t id;
    float x, y;
    if (is_long) {
      id = be32(p + 4);
      x = befloat(p + 8);
      y = befloat(p + 12);
    } else {
      const std::uint16_t s = be16(p + 2);
      // The short id's top bit moves up to bit 31: 0x8003 becomes ordinal 3 with kRingEnd set.
      id = (s & 0x7fffu) | ((s & 0x8000u) ? kRingEnd : 0u);
      x = befloat(p + 4);
      y = befloat(p + 8);
    }
    // A NaN position has no place in the index; it is dropped too.
    if (x != x || y != y || outside(store->minrect, x, y)) continue;
    qz_point before, after;
    object_point* made = nullptr;
    const int near = insert_point(object, id, x, y, low, high, &before, &after, &made);
    if (made != nullptr && file_point) file_point(made);
    grow_box(&box, x, y);
    grow_box(&out->dirty, x, y);
    // A new or moved point also changes the segments to its neighbours, so their positions belong
    // to the dirty area.
    if (near & 1) grow_box(&out->dirty, before.x, before.y);
    if (near & 2) grow_box(&out->dirty, after.x, after.y);
    // The first range is taken as it is, because a minimum with the initial -1 would stay -1.
    // Later ranges widen it: 2..5 and then 4..7 give 2..7.
    if (object->level_low < 0 && object->level_high < 0) {
      object->level_low = static_cast<std::int16_t>(low);
      object->level_high = static_cast<std::int16_t>(high);
    } else {
      object->level_low = static_cast<std::int16_t>(std::min<std::int32_t>(object->level_low, low));
      object->level_high = static_cast<std::int16_t>(std::max<std::int32_t>(object->level_high, high));
    }
  }
  store->data_flags |= 1u;
  // The rect tree files the object by its box and its levels: either
  // changing enters it again.
  if (!rect_is_empty(old) && std::memcmp(&box, &old, sizeof box) == 0 && object->level_low == old_low &&
      object->level_high == old_high)
    return;
  // object->box held the old box until here. If every point of a new object was dropped, both
  // boxes are empty and reindex_object does nothing.
  object->box = box;
  reindex_object(store, object, old);
}

}  // namespace

object_color get_qz_color(float c0, float c1, float c2, float weight) {
  object_color c;
  c.cell = cell_of_fractions(c0, c1, c2);
  c.weight = weight;
  c.complement = 1.0f - weight;
  return c;
}

trailer_parse parse_trailer_records(vector_store* store, const unsigned char* bytes, std::size_t count,
                                    const trailer_point_filer& file_point) {
  trailer_parse out;
  std::vector<color_record> colors;
  std::size_t at = 0;
  for (;;) {
    // Tested before the type byte is read; only a parse that ends exactly on a record boundary is
    // complete.
    if (at == count) {
      out.complete = true;
      break;
    }
    const unsigned char* record = bytes + at;
    const std::size_t left = count - at;
    const std::uint8_t type = record[0];
    std::uint64_t length = 0, n = 0;
    if (type == 1) {
      length = 20;
    } else if (type == 2) {
      if (left < 12) break;  // the head must fit before its count is read
      n = be16(record + 6);
      length = 12 + 12 * n;
    } else if (type == 3) {
      if (left < 16) break;
      n = be32(record + 8);
      // Computed in 64 bits, since a 32-bit count times 16 can exceed 32 bits.
      length = 16 + 16 * n;
    } else {
      break;  // no known length: the parse cannot step over it
    }
    // Nothing of a cut record is applied, and apply_points relies on this check for its reads.
    if (length > left) break;
    if (type == 1) {
      colors.push_back({be16(record + 2),
                        get_qz_color(befloat(record + 4), befloat(record + 8), befloat(record + 12),
                                     befloat(record + 16))});
    } else {
      apply_points(store, record, type == 3, n, colors, &out, file_point);
    }
    ++out.records;
    at += static_cast<std::size_t>(length);
  }
  return out;
}

bool parse_trailer_stream(vector_store* store, const unsigned char* bytes, std::size_t count, trailer_parse* result,
                          const trailer_point_filer& file_point) {
  std::vector<unsigned char> inflated;
  if (!zlib_uncompress(&inflated, bytes, count)) return false;
  *result = parse_trailer_records(store, inflated.data(), inflated.size(), file_point);
  // True speaks for the inflation only; result->complete tells whether the records were read to
  // the end.
  return true;
}
