// Vector resources: the type data of a vector entry (its kind, the tile
// pyramid of the tiled kinds) and the pdb lock that serialises every change
// of its objects.
#pragma once

#include "lang/values/value.h"
#include "runtime/scheduler/task.h"
#include "viewer/resource/geometry/geometry.h"
#include "viewer/resource/vector/scheme_list.h"

#include <cstdint>

enum vector_kind : std::int32_t {
  kVectorPlain = 1,
  kVectorPp = 2,   // ".pp": level count and resolution from the meta
  kVectorTil = 3,  // ".til": tile pitches from the meta
};

// The tile pyramid has at most this many levels (the pitch table's size).
constexpr int kMaxTileLevels = 32;
// A tile is drawn 1,024 pixels wide; no level's pitch is finer than that.
constexpr double kDefaultDqzPixel = 1024.0;

struct draw_qz {
  std::int32_t kind;
  std::int16_t levels;      // 0 for plain resources
  std::int16_t lock_depth;  // its address is the lock's wait channel
  TID lock_owner;
  std::int32_t error_sensitive;
  const char* lock_file;
  std::int32_t lock_line;
  std::uint32_t lock_time;  // seconds of the runtime clock
  std::int32_t saved_priority;
  std::int32_t collector_hold;
  std::uint32_t changed;
  float resolution;  // pixels per coordinate unit; 0 for plain
  qz_point tile_origin;
  qz_point pitches[kMaxTileLevels];  // finest first
  std::int32_t tile_word;
  float float_parameter;
  std::int16_t drawing_level;
  std::int16_t drawing_companion;
  char tile_query;  // 'c' by centre, 'r' by rectangle
  scheme_entry* schemes;  // the resource's information schemes
};

struct resource_entry;

// The kind told by a target file name's suffix from its last ".": ".til"
// and ".pp"; anything else (or no name) is plain.
vector_kind vector_kind_of_file(const l_char* file);

// The tile geometry of a ".pp" resource over `rect` (levels 1 to 32, a
// positive finite resolution): null, or the reason it was refused.
const char* set_pp_tiles(draw_qz* data, int levels, double resolution, const qz_rect& rect);
// The tile geometry of a ".til" resource: the pitches (positive, finite,
// in the coordinate's unit) double together until one tile covers `rect`.
// `fine_x` and `fine_y` report a finest pitch below one tile of pixels.
const char* set_til_tiles(draw_qz* data, double pitch_x, double pitch_y, double resolution,
                          const qz_rect& rect, bool* fine_x, bool* fine_y);

// The type-3 creator: mode 0 new, 1 clear, 2 keep. The empty list (null)
// or an error value.
qn_sexp* qv_new_vector(resource_entry* entry, qn_sexp* meta, int mode);
