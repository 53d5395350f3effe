/*
 * Sets up and tears down what a map entry holds: a ring of control points, a parameter set for
 * each direction, two end URLs and two unit records. Initialising must come first, because
 * releasing the points walks the ring until it meets its head again. Setup resolves both end texts
 * and clears what an earlier document left, under map_lock; the final teardown takes no lock
 * itself. Separately, the link between two coordinate entries is removed from both of their rings.
 */
#include "viewer/resource/maps/map.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "viewer/resource/convert/triangle_index.h"

#include <cstring>

SEM* map_lock = nullptr;

void init_map_locks() {
  if (map_lock == nullptr) i_new_lock(&map_lock, kLockNumberMap);
  init_res_lock();
}

void init_map_data(map_data* map) {
  // The zero fill has to precede the ring links, which it would otherwise wipe out.
  std::memset(static_cast<void*>(map), 0, sizeof *map);
  map->points.next = &map->points;
  map->points.previous = &map->points;
  map->forward.kind = kMapNone;
  map->reverse.kind = kMapNone;
}

void free_map_parameter(map_parameter* set) {
  if (set->kind == kMapTriangles) {
    triangle_index_drop(set);
    map_triangle* triangle = set->triangle.triangles;
    while (triangle != nullptr) {
      map_triangle* next = triangle->next;
      d_f_ree(triangle);
      triangle = next;
    }
    set->triangle.triangles = nullptr;
  }
  // With the kind reset, a second call finds no triangle list to free.
  set->kind = kMapNone;
}

namespace {

void free_points(map_data* map) {
  map_point* head = &map->points;
  map_point* point = head->next;
  while (point != head) {
    map_point* next = point->next;
    d_f_ree(point->id);
    d_f_ree(point);
    point = next;
  }
  // The head is part of the map and is not freed; pointing it at itself leaves an empty ring that
  // can take new points.
  head->next = head;
  head->previous = head;
}

void release_parameters(map_data* map) {
  i_lock_task(map_lock);
  free_map_parameter(&map->forward);
  free_map_parameter(&map->reverse);
  free_points(map);
  i_unlock_task(map_lock, "map_lock");
}

// Resolves text against the entry URL into out; 0, or -1 when it does not
// compose or parse.
int resolve_end(url_t* out, const resource_entry* entry, const l_char* text) {
  free_url(out);
  const l_char* base = get_url_str2(&entry->entry_url);
  // Either branch yields text owned here, so one free below serves both, whether or not parsing
  // succeeds.
  l_char* composed = base != nullptr ? compose_url(base, text) : ll_copy_str(text);
  if (composed == nullptr) return -1;
  int status = get_url2(out, composed);
  d_f_ree(composed);
  return status;
}

}  // namespace

void free_map_data(map_data* map) {
  free_map_parameter(&map->forward);
  free_map_parameter(&map->reverse);
  free_points(map);
  free_url(&map->source_url);
  free_url(&map->destination_url);
  free_c_unit(&map->source_unit);
  free_c_unit(&map->destination_unit);
}

const char* map_setup(resource_entry* entry, int mode, const l_char* source, const l_char* destination) {
  // A reload loses its old parameters even if a text then proves missing, while mode 0 keeps them
  // until both ends resolve.
  if (mode == 1) {
    release_parameters(&entry->map);
  } else if (mode != 0) {
    return nullptr;
  }
  if (source == nullptr || destination == nullptr) return "src/dest";
  map_data* map = &entry->map;
  if (resolve_end(&map->source_url, entry, source) != 0) return "src/dest";
  if (resolve_end(&map->destination_url, entry, destination) != 0) return "src/dest";
  // The document about to run starts from no points and no parameters;
  // whatever an earlier one left is released, not dropped.
  if (mode == 0) release_parameters(map);
  return nullptr;
}

int set_reload(resource_entry* entry) {
  (void)entry;
  return 0;
}

void free_mapping_from_sd(resource_entry* source, resource_entry* destination) {
  if (destination == nullptr) {
    // Nothing to look for in a children ring; the parents step needs the
    // destination too.
    return;
  }
  if (destination->type != kResourceCoordinate) er_panic("free_mapping");
  c_link* children = &destination->coordinate.children;
  for (c_link* link = children->next; link != children; link = link->next) {
    if (link->source != source) continue;
    i_lock_task(map_lock);
    c_link_unlink(link);
    free_c_link(link);
    i_unlock_task(map_lock, "map_lock");
    // The link is gone, so the loop must not read its next; a further link between the same two
    // entries stays.
    break;
  }
  // The parent ring holds its own link object, freed separately from the child one.
  if (source == nullptr || source->type != kResourceCoordinate) return;
  c_link* parents = &source->coordinate.parents;
  for (c_link* link = parents->next; link != parents; link = link->next) {
    if (link->destination != destination) continue;
    c_link_unlink(link);
    free_c_link(link);
    break;
  }
}
