// Drawing a coordinate system: every indicated child that meets the
// sample is drawn through its map, within its resolution window; the
// finest resolution met smooths the system's data resolution.
#include "viewer/frame/coordinate/coordinate_row.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"
#include "runtime/system/panic.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/convert/conversions.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/vector/coordinate_reso.h"
#include "viewer/vector/vector_resource.h"

#include <cstdio>
#include <cstring>

namespace {

// Draws the children of a coordinate system by walking its ring of links under res_lock. A child
// that is loaded, indicated and in view gets its own copy of the request, carried through the map
// into its coordinates, and the lock is released while it draws. What it reports is then folded
// back into the parent's request, and the resolution met finally adjusts the system's
// visible_high. Rectangles that merely touch count as meeting.
bool meets(const qz_rect& a, const qz_rect& b) { return a.x0 <= b.x1 && a.x1 >= b.x0 && a.y0 <= b.y1 && a.y1 >= b.y0; }

bool meets_any(const qz_rect& r, const qz_rect* rects, int count) {
  for (int i = 0; i < count; ++i)
    if (meets(r, rects[i])) return true;
  return false;
}

bool angular(const resource_entry* coordinate) { return resource_dimension(coordinate) == 2; }

// The child request's own copies of the points and weights (raster
// children), freed whether or not the child was drawn.
struct point_copies {
  qz_point* points = nullptr;
  float* weights = nullptr;
  // Either pointer may still be null here, since make_child_request can return before it
  // allocates.
  ~point_copies() {
    if (points != nullptr) d_f_ree(points);
    if (weights != nullptr) d_f_ree(weights);
  }
};

// Makes the child request; false when the child is passed over.
bool make_child_request(const draw_request& request, c_link* link, draw_request* child, point_copies* copies) {
  resource_entry* map = link->map;
  *child = request;
  child->parent = const_cast<draw_request*>(&request);
  child->child_link = link;
  // The copy brought the parent's tallies along; left in place, 3 missing in the parent would be
  // added to it again after the child's draw.
  child->resolution_met = 0;
  child->missing = 0;
  map_conv_reverse(map, child->sample.points, child->sample.resolutions, kSurpPoints);
  switch (link->source->type) {
    case kResourceVector:
      if ((request.content & (0x1000u | 0x2000u)) == 0) return false;
      child->points = nullptr;
      child->weights = nullptr;
      return true;
    case kResourceLuster: {
      if ((request.content & 0x800u) == 0 || request.points == nullptr || request.weights == nullptr) return false;
      const int n = request.count;
      copies->points = static_cast<qz_point*>(d_alloc(n * static_cast<int>(sizeof(qz_point))));
      copies->weights = static_cast<float*>(d_alloc(n * static_cast<int>(sizeof(float))));
      std::memcpy(copies->points, request.points, sizeof(qz_point) * static_cast<std::size_t>(n));
      std::memcpy(copies->weights, request.weights, sizeof(float) * static_cast<std::size_t>(n));
      // This rectangle is in the parent's coordinates, so the points are tested before
      // map_conv_reverse moves them. Points outside get weight -1: weights 1, -1, 1 with the last
      // point outside become 1, -1, -1, and one point is left to draw. An empty rectangle excludes
      // nothing.
      const qz_rect area = map->minrect;
      int left = 0;
      for (int i = 0; i < n; ++i) {
        if (!(copies->weights[i] >= 0)) continue;
        if (!rect_is_empty(area) && !rect_contains(area, copies->points[i].x, copies->points[i].y))
          copies->weights[i] = -1;
        else
          ++left;
      }
      if (left == 0) return false;
      map_conv_reverse(map, copies->points, copies->weights, n);
      child->points = copies->points;
      child->weights = copies->weights;
      return true;
    }
    default:
      er_panic("no support");
  }
}

}  // namespace

int draw_coordinate(frame_context* frame, resource_entry* coordinate, draw_request* request, const resource_ops*) {
  request->resolution_met = 0;
  // Done before the loop, because raster children copy these points and weights.
  if (request->points != nullptr && angular(coordinate))
    adjust_lambda(coordinate->unit.unit, coordinate->minrect.x0, request->points, request->weights, nullptr,
                  request->count);
  const float weight_max = surp_reso_max(request->sample.resolutions);
  const float weight_min = surp_reso_min(request->sample.resolutions);
  // Becomes 1 once a data child is found or may still arrive; only a system with neither gets the
  // substitute resolution after the loop.
  int status = 0;
  i_lock_task(res_lock);
  c_link* head = &coordinate->coordinate.children;
  for (c_link* link = head->next; link != nullptr && link != head; link = link->next) {
    // Browsing marks a link busy while it fills in the map and source without the lock, so neither
    // may be read yet.
    if (_link_busy(link)) {
      status = 1;
      continue;
    }
    if (link->source == nullptr || link->map == nullptr) {
      if (!link_to_coordinate(link)) status = 1;
      continue;
    }
    resource_entry* child = link->source;
    if (child->type == kResourceCoordinate) continue;
    status = 1;
    // A child that is not indicated is not drawn, yet it has already counted in status.
    if ((child->flags & (kEntryIndicateOn | kEntryIndicateAuto)) == 0) continue;
    setup_minrect(link);
    int count = 0;
    qz_rect* rects = get_surp_rect(&count, &request->sample, coordinate);
    const bool drawn = rect_is_empty(link->map->minrect) || meets_any(link->map->minrect, rects, count);
    if (rects != nullptr) d_f_ree(rects);
    if (!drawn) {
      if (child->type == kResourceVector) {
        // Counts draws in a row that missed this vector child. With spiral_count 4 the counter
        // climbs to 9, and the tenth miss sets drawing_level to levels; a draw that meets the
        // child starts again from 0.
        std::int32_t& misses = vector_store_of(child)->misses;
        if (misses > 2 * spiral_count)
          child->vector.drawing_level = child->vector.levels;
        else
          ++misses;
      }
      continue;
    }
    if (child->type == kResourceVector) vector_store_of(child)->misses = 0;
    draw_request sub;
    // The child request points into these copies, so they must live until draw_resource has
    // returned.
    point_copies copies;
    if (!make_child_request(*request, link, &sub, &copies)) continue;
    if (!child_in_resolution_window(child->visible_high, child->visible_low, weight_max, weight_min)) continue;
    // The lock is not held during the child's own drawing; it is taken again before the results
    // are merged and link->next is read.
    i_unlock_task(res_lock, "draw_coordinate");
    draw_resource(frame, child, &sub);
    i_lock_task(res_lock);
    request->content |= sub.content;
    request->missing += sub.missing;
    // A negative value means the child has no resolution to report. Others are converted to this
    // system's units and the largest is kept: 2, 5 and 3 leave 5.
    if (sub.resolution_met >= 0) {
      qz_point at{sub.resolution_point[0], sub.resolution_point[1]};
      float met = sub.resolution_met;
      map_conv_forward(link->map, &at, &met, 1);
      if (met >= 0 && (request->resolution_met == 0 || met > request->resolution_met)) request->resolution_met = met;
    }
  }
  // The system's resolution and data resolution are the two values of
  // its resolution element; bit 0x1 says the second was given.
  if (status == 0 && request->resolution_met == 0) request->resolution_met = 2 * coordinate->visible_low;
  // A given visible_high can only be pulled down: with d = 8, r = 5 adjusts it and r = 10 does
  // not. Without one it follows r both ways, and r = 0 changes nothing in either case.
  const double r = request->resolution_met;
  const double d = coordinate->visible_high;
  if ((coordinate->coordinate.flags & kCoordinateHasVisibleHigh) != 0) {
    if (r != 0 && r < d) coordinate->visible_high = static_cast<float>(limit_reso_control(d, r));
  } else if (r != 0) {
    coordinate->visible_high = static_cast<float>(limit_reso_control(d, r));
  }
  i_unlock_task(res_lock, "draw_coordinate");
  return 0;
}
