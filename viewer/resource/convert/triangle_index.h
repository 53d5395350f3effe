// A grid over the area of a triangle set that lists, per cell, the
// triangles whose bounding rectangles reach into it. It finds the same
// triangle as walking the most-recently-used list from its front (the
// containing triangle with the largest use stamp) without the walk.
#pragma once

#include "viewer/resource/maps/map_types.h"

// Made for the set's current triangles; the set keeps it until its list
// changes (triangle_index_drop). The caller holds map_lock.
triangle_index* triangle_index_build(const map_parameter* set);
void triangle_index_drop(map_parameter* set);
// The triangle the list walk would find for (x, y), or null.
map_triangle* triangle_index_find(const triangle_index* index, float x, float y);
