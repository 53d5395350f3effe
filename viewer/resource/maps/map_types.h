// The records of a map resource: its control points, the parameter set of
// each direction and the triangles of a triangle set.
#pragma once

#include "lang/units/units.h"
#include "runtime/lstring.h"
#include "runtime/url/url.h"
#include "viewer/resource/geometry/geometry.h"

#include <cstdint>

// One control point: a pair of corresponding points of the two systems.
struct map_point {
  map_point* next;
  map_point* previous;
  l_char* id;  // owned copy of the name, released with the point
  qz_point source;
  qz_point destination;
};

struct triangle_index;

// One triangle of one direction of a triangle set.
struct map_triangle {
  map_triangle* next;
  map_triangle* partner;  // the other direction's triangle of the same points
  map_point* points[3];
  qz_point vertices[3];  // source points forward, destination points reverse
  affen2d transform;     // vertices onto the other system's points
  float resolution_factor;
  qz_rect bounds;
  // The list is also linked backwards, and every insertion or use stamps
  // the triangle with the set's next number: the list runs in descending
  // stamps, so the first triangle of the list that holds a point is the one
  // with the largest stamp among those that hold it.
  map_triangle* previous;
  std::uint64_t stamp;
};

// Kinds of a parameter set.
enum map_kind : std::int32_t {
  kMapNone = 0,
  kMapTranslation = 1,
  kMapSimilarity = 2,
  kMapAffine = 3,
  kMapTriangles = 4,
};

// Outside modes of a triangle set.
enum map_outside : std::int32_t {
  kOutsideNone = 0,       // points outside every triangle are not mapped
  kOutsideGiven = 1,      // the transform came with "horizontal-affen"
  kOutsideTriangles = 2,  // the transform of the median triangle
};

struct map_linear_parameter {
  float resolution_factor;
  // Kind 1: offset is the shift and the matrix is not read; kinds 2 and 3:
  // x' = x0 + a x + b y, y' = y0 + c x + d y.
  affen2d transform;
};

struct map_triangle_parameter {
  std::int32_t unused;
  std::int32_t outside_mode;
  std::int32_t unused2;
  affen2d outside;
  qz_rect bounds;  // of all triangle vertices of this direction
  float outside_resolution_factor;
  map_triangle* triangles;  // most recently used first
  std::uint64_t next_stamp;
  triangle_index* index;  // grid of the triangles by area; made on first use, dropped on change
};

// The transform of one direction, by kind.
struct map_parameter {
  std::int32_t kind;
  union {
    map_linear_parameter linear;
    map_triangle_parameter triangle;
  };
};

// The data of a map entry, after the entry's common part.
struct map_data {
  url_t source_url;
  url_t destination_url;
  c_unit source_unit;
  c_unit destination_unit;
  map_point points;  // sentinel of the control-point ring, newest first
  map_parameter forward;
  map_parameter reverse;
};
