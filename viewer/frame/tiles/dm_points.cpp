#include "viewer/frame/tiles/dm_points.h"

#include "runtime/system/panic.h"
#include "runtime/system/report.h"
#include "viewer/frame/tiles/dm_resource.h"
#include "viewer/frame/tiles/draw_matrix.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/vector/pdb_lock.h"
#include "viewer/vector/vector_object.h"
#include "viewer/vector/vector_resource.h"

#include <cstdlib>

void file_tile_point(resource_entry* resource, draw_matrix* requested, object_point* point) {
  draw_matrix* owner = get_dm(resource, point->level_high, point->x, point->y);
  if (owner == nullptr)
    for (draw_matrix* t = requested; t != nullptr && owner == nullptr; t = t->parent)
      if (t->level == point->level_high) owner = t;
  if (owner == nullptr) return;
  point->tile_next = owner->points;
  owner->points = point;
}

namespace {

// A QN tile's objects go with it (those a draw pass holds stay).
void drop_tile_objects(draw_matrix* tile) {
  dm_resource* r = dm_resource_of(tile->resource);
  auto it = r->tile_objects.find(tile);
  if (it == r->tile_objects.end()) return;
  lock_pdb_lock(tile->resource, 0);
  vector_store* store = vector_store_of(tile->resource);
  for (std::uint32_t code : it->second)
    if (vector_object* object = search_obj(store, code)) free_object(store, object);
  unlock_pdb_lock(tile->resource);
  r->tile_objects.erase(it);
}

}  // namespace

void scan_dm_point_list(draw_matrix* tile) {
  drop_tile_objects(tile);
  if (tile->points == nullptr) return;
  log_printf(LOG_DEBUG, LOG_QZ, nullptr, "scan_dm_point\n");
  resource_entry* resource = tile->resource;
  // The scan runs with the exclusive load flag, so nothing adds points
  // meanwhile; the pdb lock keeps draw passes off the rings.
  const bool locked = lock_pdb_lock(resource, 0) == 0;
  vector_store* store = vector_store_of(resource);
  while (object_point* p = tile->points) {
    tile->points = p->tile_next;
    vector_object* object = p->object;
    if (object == nullptr || object->type != kObjectPolygon) er_panic("scan_dm_point_list(1)");
    p->prev->next = p->next;
    p->next->prev = p->prev;
    --object->point_count;
    std::free(p);
    touch_obj_mem(-kPointBytes);
    if (object->ring.next == &object->ring) free_object(store, object);
  }
  if (locked) unlock_pdb_lock(resource);
  log_printf(LOG_DEBUG, LOG_QZ, nullptr, "scan_dm_point end\n");
}
