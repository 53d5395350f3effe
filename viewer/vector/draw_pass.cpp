/*
 * Works out what one pass over a rectangle draws: the level and tile level, the tile indices, and
 * the objects themselves. Objects come back pinned, so each collected list has to go through
 * release_draw_list once it is drawn.
 */
#include "viewer/vector/draw_pass.h"

#include <algorithm>
#include <cmath>

void (*tile_want_hook)(resource_entry*, const qz_rect&, std::int32_t, std::int32_t, std::int32_t*) = nullptr;

level_choice choose_draw_level(std::int32_t kind, double reso, double base_resolution, std::int32_t levels,
                               const qz_point* pitches, const qz_rect& rect) {
  level_choice out;
  if (kind != 2 && kind != 3) {
    out.draw = true;
    return out;
  }
  // The negated comparison also skips the rectangle when reso is NaN.
  if (levels <= 0 || !(reso <= 5.0 * base_resolution)) return out;
  std::int32_t w = 0;
  // Counts halvings of the base until reso exceeds half the current value. With base 8, reso 3
  // stops at level 1 and reso 1.5 at level 2. Running through all levels leaves w equal to levels,
  // which means no level fits.
  for (double r = base_resolution; w < levels && !(reso > 0.5 * r); r *= 0.5) ++w;
  if (kind == 3) {
    // Kind 3 uses the count only to decide whether to draw, then always draws at level 0.
    if (w > 2) return out;
    w = 0;
  }
  if (w == levels) return out;
  out.level = w;
  // The tiles of level w the rectangle covers; halved per level up, and
  // never past the last level the resource has.
  double d = static_cast<double>(rect.x1 - rect.x0) / pitches[w].x * (static_cast<double>(rect.y1 - rect.y0) / pitches[w].y);
  std::int32_t t = w;
  // An estimate of 500 tiles falls to 250, 125 and 62.5, so the tile level ends three above w if
  // the resource has that many.
  while (d > 100.0 && t < levels - 1) {
    d *= 0.5;
    ++t;
  }
  out.tile_level = t;
  out.draw = true;
  return out;
}

std::vector<tile_index> level_tiles(const qz_rect& rect, const qz_point& origin, const qz_point& pitch,
                                    std::size_t max) {
  std::vector<tile_index> out;
  if (rect_is_empty(rect) || !(pitch.x > 0) || !(pitch.y > 0)) return out;
  // floor, not truncation, keeps tiles left of or above the origin apart: -0.5 belongs to index
  // -1, not 0.
  const double c0 = std::floor((double(rect.x0) - origin.x) / pitch.x), c1 = std::floor((double(rect.x1) - origin.x) / pitch.x);
  const double r0 = std::floor((double(rect.y0) - origin.y) / pitch.y), r1 = std::floor((double(rect.y1) - origin.y) / pitch.y);
  // Non-finite bounds could not be converted to the integer indices below.
  if (!std::isfinite(c0) || !std::isfinite(c1) || !std::isfinite(r0) || !std::isfinite(r1)) return out;
  for (double r = r0; r <= r1 && out.size() < max; ++r)
    for (double c = c0; c <= c1 && out.size() < max; ++c)
      out.push_back({static_cast<std::int64_t>(c), static_cast<std::int64_t>(r)});
  return out;
}

std::vector<vector_object*> collect_draw_list(vector_store* store, const qz_rect& rect, std::int32_t level) {
  const float view[4] = {rect.x0, rect.y0, rect.x1, rect.y1};
  // Only the subtrees holding objects of the level are walked.
  std::vector<vector_object*> list;
  search_rect_view_at(&store->tree, store->minrect, view, level, &list);
  // A negative level_low marks an object as visible at every level.
  std::erase_if(list, [level](const vector_object* o) {
    return !(o->level_low < 0 || (o->level_low <= level && level <= o->level_high));
  });
  std::sort(list.begin(), list.end(), [](const vector_object* a, const vector_object* b) { return a->code < b->code; });
  // Pinning follows the filter, so only objects that are returned, and later released, carry a
  // pin.
  for (vector_object* o : list) pin_object(o);
  return list;
}

void release_draw_list(const std::vector<vector_object*>& list) {
  for (vector_object* o : list) unpin_object(o);
}
