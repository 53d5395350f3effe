// Control points and the parameter sets derived from them.
#include "viewer/resource/maps/map.h"

#include "runtime/memory/d_alloc.h"

#include <cmath>

namespace {

// Uses one point only: source (2,3) and destination (10,5) give a forward offset of (8,2) and a
// reverse one of (-8,-2). Matrix and resolution factor aren't written here.
void set_translation(map_data* map, const map_point* first) {
  map->forward.kind = kMapTranslation;
  map->forward.linear.transform.offset = {first->destination.x - first->source.x,
                                          first->destination.y - first->source.y};
  map->reverse.kind = kMapTranslation;
  map->reverse.linear.transform.offset = {first->source.x - first->destination.x,
                                          first->source.y - first->destination.y};
}

// Similarity from the two newest points; false when they coincide.
bool set_similarity(map_data* map, const map_point* first, const map_point* second) {
  // Both directions are solved into locals first, so a failure leaves the map as it was and
  // set_param can try the next simpler kind.
  affen2d forward, reverse;
  if (get_rol(&forward, first->source, first->destination, second->source, second->destination) != 0)
    return false;
  if (get_rol(&reverse, first->destination, first->source, second->destination, second->source) != 0)
    return false;
  // The length of the first matrix column is the scale of a similarity. With m00 = 0 and m10 = 2
  // the rate is 2, so forward gets the factor 0.5 and reverse gets 2.
  float rate = std::sqrt(forward.m00 * forward.m00 + forward.m10 * forward.m10);
  map->forward.kind = kMapSimilarity;
  map->forward.linear = {1.0f / rate, forward};
  map->reverse.kind = kMapSimilarity;
  map->reverse.linear = {rate, reverse};
  return true;
}

// Affine transform from the three newest points; false when collinear.
bool set_affine(map_data* map, const map_point* p1, const map_point* p2, const map_point* p3) {
  affen2d forward, reverse;
  if (get_matrix(&forward, p1->source, p1->destination, p2->source, p2->destination, p3->source,
                 p3->destination) != 0)
    return false;
  if (get_matrix(&reverse, p1->destination, p1->source, p2->destination, p2->source, p3->destination,
                 p3->source) != 0)
    return false;
  // The rate is measured on the forward matrix alone; the reverse factor is its reciprocal
  // partner, not a second measurement.
  float rate = puseudo_rate(forward);
  map->forward.kind = kMapAffine;
  map->forward.linear = {1.0f / rate, forward};
  map->reverse.kind = kMapAffine;
  map->reverse.linear = {rate, reverse};
  return true;
}

}  // namespace

// Picks the richest transform the newest points allow, stepping down from affine to similarity to
// translation when points are missing or degenerate. A triangle set is left alone, so points added
// later don't replace it.
void set_param(map_data* map) {
  if (map->forward.kind == kMapTriangles) return;
  const map_point* head = &map->points;
  const map_point* first = head->next;
  if (first == head) {
    map->forward.kind = kMapNone;
    map->reverse.kind = kMapNone;
    return;
  }
  const map_point* second = first->next;
  // The ring closes on its sentinel, so with a single point second->next would lead back to that
  // point. Using head instead marks the third as absent.
  const map_point* third = second != head ? second->next : head;
  if (third != head && set_affine(map, first, second, third)) return;
  if (second != head && set_similarity(map, first, second)) return;
  set_translation(map, first);
}

// Rejects non-finite coordinates with -1 before anything is allocated. Linking and set_param share
// one hold of res_lock, so the ring and the derived transforms change together.
int map_add_point(resource_entry* entry, const l_char* id, qz_point source, qz_point destination) {
  if (!point_is_finite(source.x, source.y) || !point_is_finite(destination.x, destination.y)) return -1;
  auto* point = static_cast<map_point*>(d_alloc(sizeof(map_point)));
  point->id = ll_copy_str(id);
  point->source = source;
  point->destination = destination;
  map_data* map = &entry->map;
  i_lock_task(res_lock);
  point->next = map->points.next;
  point->previous = &map->points;
  // The old first node must be relinked before points.next is overwritten. In an empty ring that
  // node is the sentinel itself, which sets its previous pointer correctly.
  map->points.next->previous = point;
  map->points.next = point;
  set_param(map);
  i_unlock_task(res_lock, "res_lock");
  set_reload(entry);
  return 0;
}
