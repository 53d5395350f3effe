// The drawing operations of the resource table before the drawing parts
// exist: small stand-ins until those parts replace them.
#pragma once

#include "viewer/resource/registry/registry.h"

// Drawing-side operations of the table rows until the frames install
// theirs: they do nothing and answer 0.
int frame_draw_stand_in(frame_context*, resource_entry*, draw_request*, const resource_ops*);
int frame_get_point_stand_in(point_context*, resource_entry*, point_request*, const resource_ops*);
int frame_entry_op_stand_in(resource_entry*, void*, const resource_ops*);
int frame_check_stand_in(resource_entry*, check_counters*, const resource_ops*);
int frame_close_stand_in(resource_entry*, const resource_ops*);
