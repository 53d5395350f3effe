// Point conversion kernels. Every kernel works in place on an array of
// points with a parallel array of resolutions (a density the transforms
// scale). A point whose resolution is negative is skipped and left as it
// is; a kernel that cannot map a point (it lies on the far side of the
// globe, outside every triangle of a set without an outside transform, or
// a coordinate is not finite) sets its resolution to -1 and leaves its
// coordinates. The kernels compute in single precision.
#pragma once

#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/geometry/geometry.h"

#include <cstdint>

// Through the forward or reverse parameter set of a map entry; a null map
// changes nothing. Triangle sets are converted under map_lock.
void map_conv_forward(resource_entry* map, qz_point* points, float* resolutions, int count);
void map_conv_reverse(resource_entry* map, qz_point* points, float* resolutions, int count);
// One point through a triangle set; the caller holds map_lock.
void _map_conv_triangle(qz_point* out, float* resolution, map_parameter* set, float x, float y);

// A linear chain step: x' = x0 + a x + b y, y' = y0 + c x + d y each way.
struct ln_param {
  affen2d forward;
  affen2d reverse;
  float forward_factor;
  float reverse_factor;
};

// A projection chain step: the orthographic projection of the sphere seen
// from the direction the rotation turns onto the view axis.
struct pp_param {
  float rotation[3][3];          // unit vector of (longitude, latitude) into view space
  float inverse_rotation[3][3];
  affen2d plane;                 // projected view coordinates to plane coordinates
  affen2d inverse_plane;
  float angle_factor;            // radians per unit of the angular system
  float central_longitude;       // in the angular unit
};

void map_conv_forward_ln(const ln_param* step, qz_point* points, float* resolutions, int count);
void map_conv_reverse_ln(const ln_param* step, qz_point* points, float* resolutions, int count);
void map_conv_forward_pp(const pp_param* step, qz_point* points, float* resolutions, int count);
void map_conv_reverse_pp(const pp_param* step, qz_point* points, float* resolutions, int count);

// A projection centred on (central longitude, latitude phi0), both in the
// angular unit with angle_factor radians per unit, onto the plane through
// `plane` (view x to the east, view y to the north); inverses filled.
void set_pp_centre(pp_param* step, float angle_factor, float central_longitude, float phi0,
                   const affen2d& plane);

// Point group sets: points that wrapped by different turns, or that started
// in different groups, end in different groups.
struct point_group {
  point_group* next;
  std::int32_t longitude_turns;
  std::int32_t latitude_turns;
  std::uint16_t old_group;
  std::uint16_t new_group;
};
struct point_group_set {
  std::uint16_t next_free;
  point_group* groups;  // most recently used first
};
point_group_set* new_gs(const float* resolutions, const std::uint16_t* groups, int count);
std::uint16_t new_group(point_group_set* set, std::uint16_t old_group, std::int32_t longitude_turns,
                        std::int32_t latitude_turns);
void free_gs(point_group_set* set);

// The turn of an angular unit text ("rad", "degree", "'", "''"); 0 for any
// other unit.
float angle_turn(const l_char* unit);
// Folds angular coordinates into one turn of longitude from `left` and
// latitudes into [-T/4, T/4] (crossing a pole turns the longitude half
// way). With group numbers, each point's group becomes a new group by its
// old group and the turns it was moved by. A coordinate that is not finite
// makes its point unmappable; a left edge that is not finite leaves the
// longitudes unfolded. Units that are not angular change nothing.
void adjust_lambda(const l_char* unit, float left, qz_point* points, float* resolutions,
                   std::uint16_t* groups, int count);
void adjust_lambda_turn(float turn, float left, qz_point* points, float* resolutions,
                        std::uint16_t* groups, int count);
