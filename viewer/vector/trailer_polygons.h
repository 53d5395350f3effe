// Trailer streams into polygon objects: colour records collect in a list
// (the newest of an id wins) and each point list creates or updates the
// polygon of its code, its colours, points with level ranges, box and
// rect-tree entry; the area the stream touched is reported as the dirty
// rectangle.
#pragma once

#include "viewer/vector/vector_object.h"

#include <cstddef>
#include <cstdint>
#include <functional>

struct trailer_parse {
  qz_rect dirty = kEmptyRect;
  std::size_t records = 0;   // records applied
  bool complete = false;     // false: a record was cut short or unknown
};

// A colour record's channels and weight as an object colour: each channel
// min(trunc(1024 x c), 1023), negative 0; complement 1 - weight.
object_color get_qz_color(float c0, float c1, float c2, float weight);

// Parses `count` inflated bytes (big-endian records) into the store.
// Points outside the store's minimum rectangle (when set) are dropped.
// A record whose fixed head or whose points reach past the data, or of an
// unknown type, ends the parse; every record before it stays applied.
// Each point newly made is handed to `file_point` (when given): the tiled
// loading files points by the tile that owns them.
using trailer_point_filer = std::function<void(object_point*)>;
trailer_parse parse_trailer_records(vector_store* store, const unsigned char* bytes, std::size_t count,
                                    const trailer_point_filer& file_point = nullptr);

// Inflates one zlib stream and parses it; false when it does not inflate.
bool parse_trailer_stream(vector_store* store, const unsigned char* bytes, std::size_t count,
                          trailer_parse* result, const trailer_point_filer& file_point = nullptr);
