// Triangle sets: triangles over control points, the outside transform and
// the median triangle.
#include "viewer/resource/maps/map.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "runtime/util/equation.h"
#include "viewer/resource/convert/triangle_index.h"

#include <cmath>
#include <vector>

namespace {

// Walks the ring from the newest point, so with duplicate names the latest one wins. The caller
// holds res_lock during the walk.
map_point* find_point(map_data* map, const l_char* id) {
  for (map_point* point = map->points.next; point != &map->points; point = point->next)
    if (l_strcmp(point->id, id) == 0) return point;
  return nullptr;
}

void widen_by_vertices(qz_rect* r, const map_triangle* triangle) {
  for (const qz_point& v : triangle->vertices) widen_rect(r, v.x, v.y);
}

// A set that is not yet a triangle set becomes an empty one.
void make_triangle_set(map_parameter* set) {
  // An existing set keeps its triangles. For other kinds the linear data shares the union's
  // storage, so the whole triangle member is assigned afresh, giving an empty list, a zero stamp
  // counter and no index.
  if (set->kind == kMapTriangles) return;
  set->kind = kMapTriangles;
  set->triangle = map_triangle_parameter{};
  set->triangle.outside_mode = kOutsideNone;
  set->triangle.bounds = kEmptyRect;
}

// Puts the triangle at the head of the list and drops the index, which was built without it.
// Linking comes before set_outside because the median is taken over the list and has to include
// the new triangle.
void push_triangle(map_parameter* set, map_triangle* triangle) {
  make_triangle_set(set);
  map_triangle_parameter& p = set->triangle;
  triangle_index_drop(set);
  triangle->previous = nullptr;
  triangle->next = p.triangles;
  if (p.triangles != nullptr) p.triangles->previous = triangle;
  p.triangles = triangle;
  // Incrementing before use gives the new head the largest stamp so far, which keeps the list in
  // descending order; the first triangle of a set gets 1.
  triangle->stamp = ++p.next_stamp;
  set_outside(set, triangle);
}

}  // namespace

void set_triangle_minrect(map_triangle* triangle) {
  triangle->bounds = kEmptyRect;
  widen_by_vertices(&triangle->bounds, triangle);
}

// Updates the outside transform and the bounds for a triangle that is already linked. The first
// triangle of a set without a transform supplies its own and switches the mode, later ones trigger
// a new median, and a given transform stays while only the bounds grow.
void set_outside(map_parameter* set, const map_triangle* triangle) {
  map_triangle_parameter& p = set->triangle;
  switch (p.outside_mode) {
    case kOutsideNone:
      p.outside_mode = kOutsideTriangles;
      p.outside = triangle->transform;
      p.bounds = kEmptyRect;
      widen_by_vertices(&p.bounds, triangle);
      p.outside_resolution_factor = 1.0f / puseudo_rate(triangle->transform);
      break;
    case kOutsideGiven:
      widen_by_vertices(&p.bounds, triangle);
      break;
    case kOutsideTriangles: {
      // Never null here, since the triangle just added is in the list.
      const map_triangle* middle = get_middle(set);
      p.outside = middle->transform;
      p.outside_resolution_factor = middle->resolution_factor;
      widen_by_vertices(&p.bounds, triangle);
      break;
    }
    default:
      er_panic("set_outside");
  }
}

// Merges two neighbouring sorted runs of at most width elements into the same positions of target.
// Run ends are clamped to count: with count 5, width 2 and start 4, the left run is element 4, the
// right run is empty, and the element is simply copied.
void marge(map_triangle** source, map_triangle** target, int start, int width, int count) {
  int left = start, left_end = start + width < count ? start + width : count;
  int right = left_end, right_end = start + 2 * width < count ? start + 2 * width : count;
  int out = start;
  while (left < left_end && right < right_end) {
    // The left element only when strictly smaller: equal factors put the
    // right run's element first.
    if (source[left]->resolution_factor < source[right]->resolution_factor)
      target[out++] = source[left++];
    else
      target[out++] = source[right++];
  }
  while (left < left_end) target[out++] = source[left++];
  while (right < right_end) target[out++] = source[right++];
}

// Sorts an array of pointers by ascending resolution factor with a bottom-up merge sort, leaving
// the list order alone. An even count takes the upper middle, so 4 triangles give index 2. Two
// triangles with equal factors, newest first, are swapped by the merge, and index 1 is then the
// newer one.
map_triangle* get_middle(const map_parameter* set) {
  std::vector<map_triangle*> a, b;
  for (map_triangle* t = set->triangle.triangles; t != nullptr; t = t->next) a.push_back(t);
  int count = static_cast<int>(a.size());
  if (count == 0) return nullptr;
  b.resize(a.size());
  for (int width = 1; width < count; width *= 2) {
    for (int start = 0; start < count; start += 2 * width) marge(a.data(), b.data(), start, width, count);
    // After the swap, a holds the longer sorted runs, so the result is in a however many passes
    // ran, including none for a single triangle.
    a.swap(b);
  }
  return a[static_cast<std::size_t>(count / 2)];
}

// Inverts the matrix column by column, then the offset. A scale of 2 with offset (6,4) becomes a
// scale of 0.5 with offset (-3,-2). On failure the result is non-zero and out isn't written.
int inverse_affen(affen2d* out, const affen2d& t) {
  // The 2x2 matrix inside a 3x3 system whose third row only carries its
  // own unknown.
  double column[2][2];
  int status = 0;
  for (int k = 0; k < 2; ++k) {
    double a[3][3] = {{t.m00, t.m01, 0.0}, {t.m10, t.m11, 0.0}, {0.0, 0.0, 1.0}};
    // The right-hand side is the unit vector for k, so the solution x is column k of the inverse.
    double b[3] = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, 0.0};
    double x[3];
    status = equation(x, a, b);
    if (status != 0) return status;
    column[k][0] = x[0];
    column[k][1] = x[1];
  }
  double i00 = column[0][0], i10 = column[0][1], i01 = column[1][0], i11 = column[1][1];
  // From x' = Mx + o follows x = M⁻¹x' - M⁻¹o, hence the negated product as the new offset.
  double ox = -(i00 * t.offset.x + i01 * t.offset.y), oy = -(i10 * t.offset.x + i11 * t.offset.y);
  // Any infinite or NaN element makes the sum non-finite, so one test covers all four.
  if (!std::isfinite(ox) || !std::isfinite(oy) || !std::isfinite(i00 + i01 + i10 + i11)) return -1;
  out->m00 = static_cast<float>(i00);
  out->m01 = static_cast<float>(i01);
  out->m10 = static_cast<float>(i10);
  out->m11 = static_cast<float>(i11);
  out->offset.x = static_cast<float>(ox);
  out->offset.y = static_cast<float>(oy);
  return status;
}

// Looks up the points, computes both directions in locals and only then allocates and links. An
// unknown name or an unsolvable triangle therefore returns with the map unchanged.
map_build_result map_add_triangle(resource_entry* entry, const l_char* id1, const l_char* id2,
                                  const l_char* id3) {
  map_data* map = &entry->map;
  map_point* points[3];
  const l_char* ids[3] = {id1, id2, id3};
  i_lock_task(res_lock);
  for (int i = 0; i < 3; ++i) points[i] = find_point(map, ids[i]);
  i_unlock_task(res_lock, "res_lock");
  for (map_point* point : points)
    if (point == nullptr) return kMapUndefinedPoint;

  map_triangle forward{}, reverse{};
  for (int i = 0; i < 3; ++i) {
    forward.points[i] = reverse.points[i] = points[i];
    forward.vertices[i] = points[i]->source;
    reverse.vertices[i] = points[i]->destination;
  }
  if (get_matrix(&forward.transform, points[0]->source, points[0]->destination, points[1]->source,
                 points[1]->destination, points[2]->source, points[2]->destination) != 0 ||
      get_matrix(&reverse.transform, points[0]->destination, points[0]->source, points[1]->destination,
                 points[1]->source, points[2]->destination, points[2]->source) != 0)
    return kMapInvalidTriangle;
  forward.resolution_factor = 1.0f / puseudo_rate(forward.transform);
  reverse.resolution_factor = 1.0f / puseudo_rate(reverse.transform);
  set_triangle_minrect(&forward);
  set_triangle_minrect(&reverse);

  auto* f = static_cast<map_triangle*>(d_alloc(sizeof(map_triangle)));
  auto* r = static_cast<map_triangle*>(d_alloc(sizeof(map_triangle)));
  *f = forward;
  *r = reverse;
  // Partners are set after the copies, because the locals carried null there and would have
  // overwritten them.
  f->partner = r;
  r->partner = f;
  // res_lock is the outer lock and map_lock the inner one; code that needs both must keep this
  // order to avoid a deadlock.
  i_lock_task(res_lock);
  // The conversions walk and reorder the lists under map_lock.
  i_lock_task(map_lock);
  push_triangle(&map->forward, f);
  push_triangle(&map->reverse, r);
  i_unlock_task(map_lock, "map_lock");
  i_unlock_task(res_lock, "res_lock");
  set_reload(entry);
  return kMapBuilt;
}

// Inverts first, so a singular transform changes nothing. A linear map becomes an empty triangle
// set, while existing triangles stay. The given mode then keeps set_outside from replacing the
// transform with a median.
map_build_result map_set_horizontal_affen(resource_entry* entry, const affen2d& t) {
  affen2d inverse;
  if (inverse_affen(&inverse, t) != 0) return kMapSingularTransform;
  map_data* map = &entry->map;
  i_lock_task(res_lock);
  const affen2d* transforms[2] = {&t, &inverse};
  map_parameter* sets[2] = {&map->forward, &map->reverse};
  for (int i = 0; i < 2; ++i) {
    make_triangle_set(sets[i]);
    map_triangle_parameter& p = sets[i]->triangle;
    p.outside_mode = kOutsideGiven;
    p.outside = *transforms[i];
    p.outside_resolution_factor = 1.0f / puseudo_rate(*transforms[i]);
  }
  i_unlock_task(res_lock, "res_lock");
  set_reload(entry);
  return kMapBuilt;
}
