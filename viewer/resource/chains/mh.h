// Mapping chains: a list of steps that converts points from one coordinate
// system to another (map resources forwards or backwards, linear steps and
// globe projection steps), and the 33 sample points by which a rectangle
// travels across a chain.
//
// Every step belongs to its chain; a map step refers to its map entry
// without owning it. An empty chain (null) converts nothing. A chain is
// changed and converted by one task at a time.
#pragma once

#include "viewer/resource/convert/conversions.h"
#include "viewer/resource/entry/resource_entry.h"

#include <cstdint>

enum mh_kind : std::int16_t {
  kStepMap = 0,
  kStepLinear = 1,
  kStepProjection = 2,
};

struct mh {
  std::int16_t kind;
  std::int16_t direction;  // 0 forward, 1 reverse; any other value: the step does nothing
  mh* next;
  mh* previous;  // scratch link of map_from_resource
  union {
    resource_entry* map;
    ln_param ln;
    pp_param pp;
  };
};

// A one-step chain over a map; a null map stops the program.
mh* new_mh(resource_entry* map, int direction);
mh* cons_mh(resource_entry* map, int direction, mh* next);
// Steps of other kinds, for the frames and for tests.
mh* new_mh_linear(const ln_param& step, int direction, mh* next);
mh* new_mh_projection(const pp_param& step, int direction, mh* next);
// Copies of first's steps followed by copies of second's.
mh* add_mh(const mh* first, const mh* second);
// Copies in reverse order, each direction d turned into 1 - d.
mh* rev_mh(const mh* chain);
mh* copy_mh(const mh* chain);
void free_mh(mh* chain);
int mh_length(const mh* chain);

// From head to tail, each step in its direction.
void map_from_flame(mh* chain, qz_point* points, float* resolutions, int count);
// The opposite way: from tail to head, each step inverted.
void map_from_resource(mh* chain, qz_point* points, float* resolutions, int count);

// Identity steps removed, then runs of linear steps (and of maps that are
// translations, similarities or affine maps) folded into one linear step.
// In place; removed steps are released.
mh* optimize_mh(mh* chain);
mh* optimize_mh_identical(mh* chain);
mh* optimize_mh_linear(mh* chain);

// The 33 sample points of a rectangle: corners 0, 2, 4, 6, side midpoints
// 1, 3, 5, 7, centre 32, and rings 8-15, 16-23, 24-31 at a quarter, a half
// and three quarters of the way from the centre to the outer ring.
constexpr int kSurpPoints = 33;
struct surp {
  qz_point points[kSurpPoints];
  float resolutions[kSurpPoints];
  std::uint16_t groups[kSurpPoints];
};

void set_surp(surp* s, const qz_rect& rect, float resolution);
// Renumbers the groups of the mapped points by first occurrence; returns
// their count.
int surp_group_optimize(surp* s);
// One rectangle per group of mapped points (folded in the coordinate's
// angular unit first when one is given); null and 0 when none is mapped.
// The caller releases the array with d_f_ree.
qz_rect* get_surp_rect(int* count, surp* s, const resource_entry* coordinate);
// The same, each rectangle widened by rate of its size on every side.
qz_rect* get_surp_rect_rate(int* count, surp* s, float rate, const resource_entry* coordinate);
float surp_reso_max(const float* resolutions);
float surp_reso_min(const float* resolutions);
float get_surp_reso(const surp* s);
