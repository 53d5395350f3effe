// The tile requests' bodies and the first look at their replies.
#pragma once

#include "viewer/resource/geometry/geometry.h"

#include <cstdint>
#include <string>

struct qn_sexp;

// The point-data body of a pyramid tile (agent qzpdbp): one binary Get per
// level from the top level down to the tile's level over the square;
// with a limit of 0 or more the reply is size tested and ("large" SIZE)
// comes back above it.
std::string point_tile_body(const std::string& path, const qz_rect& square, std::int32_t top_level,
                            std::int32_t level, std::int32_t limit);
// The QN tile body: by centre (mode 'c') or by rectangle (any other).
std::string qn_tile_body(const std::string& path, const qz_rect& rect, char mode);

enum class tile_outcome {
  ok,         // *payload: the data to stream in
  too_large,  // *size: the size the server reported
  failed,     // an error, no value, or a reply of another shape
};
// Stage 1: an error value, null, a value that is no list, a kind-2 list
// whose head is neither "ok" with data nor "large" with a whole number
// fail; a kind-3 list goes on whole.
tile_outcome classify_tile_reply(qn_sexp* reply, int kind, qn_sexp** payload, std::int64_t* size);
