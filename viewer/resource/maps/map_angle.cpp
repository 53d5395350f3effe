// Rotations about the newest control point.
#include "viewer/resource/maps/map.h"

#include <cmath>
#include <numbers>

// The offset is q minus the rotated p, which makes p land on q. For p (1, 0), q (5, 5) and 90
// degrees, p turns to about (0, 1), so the offset is (5, 4).
void get_rol_matrix(affen2d* out, qz_point p, qz_point q, float degrees) {
  float theta = std::numbers::pi_v<float> * (degrees / 180.0f);
  float c = std::cos(theta), s = std::sin(theta);
  out->m00 = c;
  out->m01 = -s;
  out->m10 = s;
  out->m11 = c;
  out->offset = {q.x - (c * p.x - s * p.y), q.y - (s * p.x + c * p.y)};
}

void set_param_angle(map_data* map, float degrees) {
  const map_point* newest = map->points.next;
  if (newest == &map->points) return;
  // A triangle set's list goes with its kind, under the lock its
  // conversions hold.
  if (map->forward.kind == kMapTriangles || map->reverse.kind == kMapTriangles) {
    i_lock_task(map_lock);
    free_map_parameter(&map->forward);
    free_map_parameter(&map->reverse);
    i_unlock_task(map_lock, "map_lock");
  }
  // A rotation keeps lengths, hence the factor of 1 both ways.
  map->forward.kind = kMapSimilarity;
  map->forward.linear.resolution_factor = 1.0f;
  get_rol_matrix(&map->forward.linear.transform, newest->source, newest->destination, degrees);
  map->reverse.kind = kMapSimilarity;
  map->reverse.linear.resolution_factor = 1.0f;
  // Swapping the ends and negating the angle gives the exact inverse mapping, up to rounding,
  // without inverting a matrix.
  get_rol_matrix(&map->reverse.linear.transform, newest->destination, newest->source, -degrees);
}

map_build_result map_set_angle(resource_entry* entry, float degrees) {
  map_data* map = &entry->map;
  i_lock_task(res_lock);
  // Tested under res_lock together with the change, and kept in a local for use after unlocking.
  bool anchored = map->points.next != &map->points;
  if (anchored) set_param_angle(map, degrees);
  i_unlock_task(res_lock, "res_lock");
  if (!anchored) return kMapNoControlPoint;
  set_reload(entry);
  return kMapBuilt;
}
