/*
 * Fills the drawing-side slots of the operation table with functions that ignore their arguments,
 * so that a dispatcher finds a callable slot and gets 0 instead of stopping the program on an
 * empty one.
 */
#include "viewer/resource/registry/frame_stand_ins.h"

int frame_draw_stand_in(frame_context*, resource_entry*, draw_request*, const resource_ops*) { return 0; }
int frame_get_point_stand_in(point_context*, resource_entry*, point_request*, const resource_ops*) { return 0; }
int frame_entry_op_stand_in(resource_entry*, void*, const resource_ops*) { return 0; }
int frame_check_stand_in(resource_entry*, check_counters*, const resource_ops*) { return 0; }
int frame_close_stand_in(resource_entry*, const resource_ops*) { return 0; }
