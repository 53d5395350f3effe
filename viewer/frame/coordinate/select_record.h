// What a selection hands the resources: the object to paint, how its
// points reach the frame's cells, the highlight and the overlay to fill.
#pragma once

#include "viewer/resource/chains/mh.h"
#include "viewer/vector/object_color.h"
#include "viewer/vector/polygon.h"

struct c_link;
struct vector_object;

struct select_record {
  vector_object* object = nullptr;
  mh* chain = nullptr;          // the resource's coordinates to frame cells (reverse)
  c_link* child_link = nullptr; // set by the coordinate system that passes it on
  object_color highlight{0x3ff, 1.0f, 0.0f};
  select_overlay overlay;
  std::int32_t frame_width = 0, frame_height = 0;
};
