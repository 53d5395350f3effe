// Conversions through one direction of a map resource.
#include "viewer/resource/convert/conversions.h"

#include "viewer/resource/convert/triangle_index.h"
#include "runtime/system/panic.h"
#include "viewer/resource/maps/map.h"

namespace {

// Keeps the list in order of last use and stamps the triangle to match, so the largest stamp among
// several holders marks the one nearest the front.
void move_to_front(map_parameter* set, map_triangle* triangle) {
  map_triangle_parameter& p = set->triangle;
  triangle->stamp = ++p.next_stamp;
  // Without a predecessor the triangle is already the head; past this line the old head is a
  // different triangle, so it can be linked behind.
  if (triangle->previous == nullptr) return;
  triangle->previous->next = triangle->next;
  if (triangle->next != nullptr) triangle->next->previous = triangle->previous;
  triangle->previous = nullptr;
  triangle->next = p.triangles;
  p.triangles->previous = triangle;
  p.triangles = triangle;
}

bool holds(const map_triangle* t, float x, float y) {
  // The box turns most distant points away before the exact test. An empty box decides nothing and
  // leaves it to the triangle test.
  if (!rect_is_empty(t->bounds) && !rect_contains(t->bounds, x, y)) return false;
  return inside_triangle(t->vertices, qz_point{x, y}) == 0;
}

// The first triangle of the list that holds the point: the front one when
// it does (neighbouring points mostly share a triangle), else the holder
// with the largest use stamp, found through the set's grid.
map_triangle* find_triangle(map_parameter* set, float x, float y) {
  map_triangle_parameter& p = set->triangle;
  if (p.triangles == nullptr) return nullptr;
  if (holds(p.triangles, x, y)) return p.triangles;
  // Built when the front triangle first misses and then kept in the set. This writes to the set,
  // one reason why callers hold map_lock.
  if (p.index == nullptr) p.index = triangle_index_build(set);
  return triangle_index_find(p.index, x, y);
}

void convert(map_parameter* set, qz_point* points, float* resolutions, int count, const char* panic) {
  switch (set->kind) {
    case kMapNone:
      return;
    case kMapTranslation: {
      float dx = set->linear.transform.offset.x, dy = set->linear.transform.offset.y;
      if (dx == 0.0f && dy == 0.0f) return;
      for (int i = 0; i < count; ++i) {
        // Written as a negation so that a NaN resolution is skipped like a negative one.
        if (!(resolutions[i] >= 0.0f)) continue;
        if (!point_is_finite(points[i].x, points[i].y)) {
          resolutions[i] = -1.0f;
          continue;
        }
        // A shift does not change density, so the resolution stays.
        points[i].x += dx;
        points[i].y += dy;
      }
      return;
    }
    case kMapSimilarity:
    case kMapAffine: {
      const affen2d t = set->linear.transform;
      const float factor = set->linear.resolution_factor;
      for (int i = 0; i < count; ++i) {
        if (!(resolutions[i] >= 0.0f)) continue;
        if (!point_is_finite(points[i].x, points[i].y)) {
          resolutions[i] = -1.0f;
          continue;
        }
        points[i] = affen_apply(t, points[i].x, points[i].y);
        resolutions[i] *= factor;
      }
      return;
    }
    case kMapTriangles:
      // Even a lookup changes a triangle set, by reordering the list, stamping and perhaps
      // building the grid. The lock is taken once for the whole array; the other kinds only read
      // their set.
      i_lock_task(map_lock);
      for (int i = 0; i < count; ++i) {
        if (!(resolutions[i] >= 0.0f)) continue;
        // The point is both input and output; its coordinates go in by value, so writing the
        // result cannot disturb them.
        _map_conv_triangle(&points[i], &resolutions[i], set, points[i].x, points[i].y);
      }
      i_unlock_task(map_lock, "map_lock");
      return;
    default:
      er_panic(panic);
  }
}

}  // namespace

void _map_conv_triangle(qz_point* out, float* resolution, map_parameter* set, float x, float y) {
  map_triangle_parameter& p = set->triangle;
  if (!point_is_finite(x, y)) {
    *resolution = -1.0f;
    return;
  }
  // A point beyond the set's bounds skips the search, but only if there is an outside transform to
  // take it.
  bool outside = p.outside_mode != kOutsideNone && !rect_is_empty(p.bounds) && !rect_contains(p.bounds, x, y);
  if (!outside) {
    if (map_triangle* t = find_triangle(set, x, y)) {
      // Puts the found triangle where find_triangle looks first, so a neighbouring point is likely
      // to be answered without the grid.
      move_to_front(set, t);
      *resolution *= t->resolution_factor;
      *out = affen_apply(t->transform, x, y);
      return;
    }
    // Reached when no triangle holds the point. With an outside mode, a gap inside the bounds also
    // falls through to the outside transform; without one the point becomes unmappable and keeps
    // its coordinates.
    if (p.outside_mode == kOutsideNone) {
      *resolution = -1.0f;
      return;
    }
  }
  *resolution *= p.outside_resolution_factor;
  *out = affen_apply(p.outside, x, y);
}

void map_conv_forward(resource_entry* map, qz_point* points, float* resolutions, int count) {
  if (map == nullptr) return;
  convert(&map->map.forward, points, resolutions, count, "map_conv_forward(1)");
}

void map_conv_reverse(resource_entry* map, qz_point* points, float* resolutions, int count) {
  if (map == nullptr) return;
  // The reverse set has its own transforms, triangle list and grid; nothing is derived from the
  // forward set here.
  convert(&map->map.reverse, points, resolutions, count, "map_conv_reverse(1)");
}
