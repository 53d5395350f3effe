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

// True when a draw pass holds an object of the tile: it walks the
// object's ring without the pdb lock, so no point of it may go now.
bool tile_is_held(draw_matrix* tile, vector_store* store) {
  for (const object_point* p = tile->points; p != nullptr; p = p->tile_next)
    if (p->object != nullptr && p->object->pins != 0) return true;
  dm_resource* r = dm_resource_of(tile->resource);
  auto it = r->tile_objects.find(tile);
  if (it != r->tile_objects.end())
    for (std::uint32_t code : it->second)
      if (vector_object* object = search_obj(store, code); object != nullptr && object->pins != 0) return true;
  return false;
}

// A QN tile's objects go with it.
void drop_tile_objects(draw_matrix* tile, vector_store* store) {
  dm_resource* r = dm_resource_of(tile->resource);
  auto it = r->tile_objects.find(tile);
  if (it == r->tile_objects.end()) return;
  for (std::uint32_t code : it->second)
    if (vector_object* object = search_obj(store, code)) free_object(store, object);
  r->tile_objects.erase(it);
}

}  // namespace

bool scan_dm_point_list(draw_matrix* tile) {
  resource_entry* resource = tile->resource;
  // The scan runs with the exclusive load flag, so nothing adds points
  // meanwhile; the pdb lock keeps draw passes off the rings while they
  // hold it, the pins while they draw without it.
  lock_pdb_lock(resource, 0);
  vector_store* store = vector_store_of(resource);
  if (tile_is_held(tile, store)) {
    unlock_pdb_lock(resource);
    return false;
  }
  drop_tile_objects(tile, store);
  if (tile->points == nullptr) {
    unlock_pdb_lock(resource);
    return true;
  }
  log_printf(LOG_DEBUG, LOG_QZ, nullptr, "scan_dm_point\n");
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
  unlock_pdb_lock(resource);
  log_printf(LOG_DEBUG, LOG_QZ, nullptr, "scan_dm_point end\n");
  return true;
}
