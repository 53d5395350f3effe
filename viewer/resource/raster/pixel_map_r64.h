// Raster resources: the type data of a raster entry (its resolution, tile
// format and the image size at each level) and its creator.
#pragma once

#include "lang/values/value.h"

#include <cstdint>

// The level tables have this many entries.
constexpr int kMaxLusterLevels = 32;

struct pixel_map_r64 {
  float resolution;  // pixels per coordinate unit at level 0
  char layer_kind;   // '0'-'2' for CR tiles, the R64 type's first character
  std::int32_t widths[kMaxLusterLevels];
  std::int32_t heights[kMaxLusterLevels];
  std::int32_t levels;
  void* tile_matrix;  // opened and owned by the frames
  std::int32_t exit_lock;
  std::int32_t request_word;
};

struct resource_entry;

// The level tables for an image of width x height: each level halves the
// last upwards. False (nothing written) for a level count outside 1 to 32.
bool set_luster_levels(pixel_map_r64* data, std::int32_t width, std::int32_t height, int levels);

// The layer kind of a CR type number: 64 '0', 128 '1', else '2'.
char cr_layer_kind(std::int64_t type);

// The first element of the meta headed by the symbol r64 (cr); null when
// none.
qn_sexp* get_r64_meta(qn_sexp* meta);
qn_sexp* get_cr_meta(qn_sexp* meta);

// Opens the raster's tile matrix after a new creation; set by the frames,
// null until they exist.
using luster_option_fn = void (*)(resource_entry* entry, int levels);
extern luster_option_fn qv_new_luster_option;

// The type-4 creator: mode 0 new, 1 clear, 2 keep. The empty list (null)
// or an error value.
qn_sexp* qv_new_luster(resource_entry* entry, qn_sexp* meta, int mode);
