// The view step of a frame: how its cells map to the coordinates of its
// base coordinate system, linear for plane systems and an orthographic
// globe for angular ones; and the draw request through which a layer asks
// its resource to draw.
#pragma once

#include "viewer/frame/frame_types.h"

// Recomputes the view step from the frame's centre, angle and resolution
// (under wf_lock). keep_centre 0 first takes as the centre the base point
// now under the centre cell (W/2, H/2).
void _calc_pitch(daviri_flame* frame, int keep_centre);
void calc_pitch_ln(daviri_flame* frame, int keep_centre);
void calc_pitch_pp(daviri_flame* frame, int keep_centre);
// Moves every layer to the layer-type row of the projection (1, 2).
void _change_table(daviri_flame* frame, int projection);

// The axis signs of a coordinate resource's kind word.
float axis_sx(const resource_entry* resource);
float axis_sy(const resource_entry* resource);
// Radians in one unit of an angular resource (from its unit, else 1).
double radians_per_unit(const resource_entry* resource);
// The globe's radius in cells of a frame whose base is angular.
float globe_radius(const daviri_flame* frame);
// The part of a cell rectangle whose sample points tell what it shows. On
// a globe frame only the disc maps; sampled over the whole rectangle, a
// globe smaller than the frame keeps a few central points and its layers
// draw only what lies near the centre. So a globe frame samples the
// rectangle's overlap with the disc's bounding square (its edge midpoints
// just inside the horizon); a plane frame, or a rectangle off the disc,
// keeps the rectangle.
qz_rect sample_rect(const daviri_flame* frame, const qz_rect& cells);

// The frame's view chain: cells to base coordinates (direction 1 steps).
inline mh* frame_view(daviri_flame* frame) { return &frame->view; }

// Fills a draw request and hands it to the resource's draw operation;
// the request's content flags after the draw. `same_weight`, when given,
// says the weights are one value (see draw_weights).
std::uint32_t cache_image(daviri_flame* frame, std::int32_t layer_id, resource_entry* resource, qz_point* points,
                          float* weights, std::uint32_t* colours, std::int32_t count, const float* rect, mh* chain,
                          const surp* sample, std::int32_t mode, std::uint32_t content,
                          const draw_weights* same_weight = nullptr);
