// The walk over an inflated trailer stream: colour records collect in a
// list (a later record with the same id hides an earlier one), and each
// point list creates or updates the polygon object of its code.
//
// The objects here are what the walk builds; the frames' drawing keeps its
// own object records and spatial index, which take these over once they
// exist. The caller holds the vector resource's pdb lock around the walk.
#pragma once

#include "lang/values/value.h"
#include "viewer/resource/geometry/geometry.h"
#include "viewer/resource/trailer/trailer.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// No colour given.
constexpr std::uint32_t kNoColorCell = 0x40000000u;

// A colour as three 10-bit channels plus the opacity and its complement.
struct qz_color {
  std::uint32_t cell = kNoColorCell;  // r | g << 10 | b << 20
  float opacity = 0.0f;
  float transparency = 1.0f;
};

struct polygon_point {
  std::uint32_t number;  // bit 31 the flag
  float x, y;
  std::uint8_t lod_low, lod_high;
};

struct polygon2d {
  std::uint32_t code = 0;
  std::uint8_t shape = 0;  // 1 closed polygon, 2 open line
  bool has_fill = false;
  bool has_line = false;
  qz_color fill;
  qz_color line;
  // By the point's 31-bit number.
  std::map<std::uint32_t, polygon_point> points;
  std::uint8_t lod_low = 0xff;
  std::uint8_t lod_high = 0;
  qz_rect box = kEmptyRect;
};

// The objects of one vector resource by object code.
using vector_objects = std::map<std::uint32_t, polygon2d>;

struct trailer_walk_result {
  std::size_t records = 0;  // records used
  bool complete = false;    // false: a record was cut off or of unknown type
};

// A colour channel value 0.0-1.0 as its 10-bit channel.
std::uint32_t color_channel10(float value);
qz_color make_qz_color(const trailer_color& color);

// Walks `count` stream-order bytes, converting each record in place, into
// `objects`; points outside `minrect` are left out unless it is empty.
trailer_walk_result walk_trailer(unsigned char* bytes, std::size_t count, const qz_rect& minrect,
                                 vector_objects* objects);

// Inflates a trailer stream and walks it; false when it does not inflate.
bool walk_trailer_stream(const unsigned char* bytes, std::size_t count, const qz_rect& minrect,
                         vector_objects* objects, trailer_walk_result* result);

struct resource_entry;

// The walk of one "p2d-trailer" value into a vector resource's objects:
// under the resource's pdb lock, points outside its minimum rectangle left
// out. False when the value is not a raw value or does not inflate.
bool walk_vector_trailer(resource_entry* entry, qn_sexp* value, vector_objects* objects,
                         trailer_walk_result* result);
