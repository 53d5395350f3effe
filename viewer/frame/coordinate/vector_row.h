// The vector row of the resource table as the frames draw it: a draw
// pass over each rectangle of the request's sample, the click test, the
// selection, the structure check and the exit lock; and the drawing of
// one object (polygon or mark) into a draw request.
#pragma once

#include "viewer/frame/frame_types.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/vector/polygon.h"

int draw_draw_qz(frame_context* frame, resource_entry* resource, draw_request* request, const resource_ops*);
int get_point_draw(point_context* frame, resource_entry* resource, point_request* request, const resource_ops*);
int select_draw_qz(resource_entry* resource, void* select, const resource_ops*);
int check_vector(resource_entry* resource, check_counters* counters, const resource_ops*);
int exit_lock_vector(resource_entry* resource, void* value, const resource_ops*);

// Where a point of the resource lands in the request's block: through the
// child link's map, then the request's chain, less the block's origin.
struct request_point_map {
  resource_entry* map;  // null: the resource is the layer's own system
  mh* chain;            // null: frame cells are the resource's coordinates
  float origin_x, origin_y;
};
float map_request_point(const void* context, float x, float y, float* out_x, float* out_y);
request_point_map point_map_of(const draw_request& request);

// The visible disc of a globe frame in its cells (kept in *out); null for
// a plane frame.
const horizon_circle* frame_horizon(const daviri_flame* frame, horizon_circle* out);
// 0 without drawing when the object's box misses the request's current
// rectangle; else the object's own draw (-1: not shown). On a globe frame
// (horizon not null) rings are drawn up to the horizon.
int draw_object(daviri_flame* frame, vector_object* object, draw_request* request,
                const horizon_circle* horizon = nullptr);
// The same with the request's view resolution (view_resolution_dot_per_m)
// worked out already: a draw pass gives every object of a rectangle the
// same one.
int draw_object(daviri_flame* frame, vector_object* object, draw_request* request, const horizon_circle* horizon,
                float resolution);
// A mark as an on-map picture of the layer: 0, or -1 when its position
// cannot be mapped or its picture has not arrived.
int draw_mark(daviri_flame* frame, vector_object* object, draw_request* request);
int draw_mark(daviri_flame* frame, vector_object* object, draw_request* request, float resolution);

// The on-map label a drawn mark or polygon asks for at (x, y) in frame
// cells (force 1: even without a placeholder). The click information
// installs it when it starts; until then the draw asks for nothing.
using onmap_label_fn = int (*)(daviri_flame* frame, int force, std::int32_t layer_id, resource_entry* resource,
                               vector_object* object, float x, float y);
extern onmap_label_fn vector_onmap_label;

// The view resolution of the request at the resource, in dots per metre:
// the weight of the sample's centre point (cells per unit of the
// resource) through the resource's unit; unchanged when the unit does not
// convert.
float view_resolution_dot_per_m(const draw_request& request);
