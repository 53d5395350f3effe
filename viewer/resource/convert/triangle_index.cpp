/*
 * Builds a square grid over the bounds of a set's triangles and answers point queries from a
 * single cell. The build walks the list twice, first to count how many triangles reach each cell
 * and then to write pointers into one shared array that the offsets divide by cell. The build only
 * returns the index, while the drop looks for it in the set, so the caller has to store it there.
 * The entries point at the set's own triangles and stamps are read at query time, so a changed
 * stamp needs no rebuild.
 */
#include "viewer/resource/convert/triangle_index.h"

#include "runtime/memory/d_alloc.h"

#include <cmath>
#include <vector>

struct triangle_index {
  qz_rect area;
  float cells_per_x, cells_per_y;  // cells per coordinate unit
  int columns, rows;
  int* first;               // columns * rows + 1 offsets into entries
  map_triangle** entries;   // triangles, cell by cell
};

namespace {

// The same function places rectangle corners and points, so a point inside
// a rectangle falls in one of the rectangle's cells.
int cell(float value, float origin, float per_unit, int count) {
  float position = (value - origin) * per_unit;
  // Written as a negated test so that NaN lands in cell 0 as well. An area without width or height
  // has a scale of 0 and also puts everything there.
  if (!(position > 0.0f)) return 0;
  int c = static_cast<int>(position);
  // The far edge belongs to the last cell: with 4 cells over 0 to 10 the scale is 0.4, so 10 gives
  // 4 and is pulled back to 3.
  return c >= count ? count - 1 : c;
}

}  // namespace

triangle_index* triangle_index_build(const map_parameter* set) {
  int count = 0;
  qz_rect area = kEmptyRect;
  for (const map_triangle* t = set->triangle.triangles; t != nullptr; t = t->next) {
    ++count;
    widen_rect(&area, t->bounds.x0, t->bounds.y0);
    widen_rect(&area, t->bounds.x1, t->bounds.y1);
  }
  // An empty set has no index. The find function reads its index unchecked, so null must not reach
  // it.
  if (count == 0) return nullptr;
  auto* index = static_cast<triangle_index*>(d_alloc(sizeof(triangle_index)));
  index->area = area;
  // About one triangle per cell.
  int side = static_cast<int>(std::sqrt(static_cast<double>(count))) + 1;
  // Ten triangles give a side of 4; the cap holds the grid to 1024 * 1024 cells.
  if (side > 1024) side = 1024;
  index->columns = index->rows = side;
  float width = area.x1 - area.x0, height = area.y1 - area.y0;
  index->cells_per_x = width > 0.0f ? side / width : 0.0f;
  index->cells_per_y = height > 0.0f ? side / height : 0.0f;
  int cells = side * side;
  // Counts for cell i go into slot i + 1, so the running sum leaves its start in slot i and its
  // end in the next: counts 2, 0, 3 become 0, 2, 2, 5.
  index->first = static_cast<int*>(d_calloc(cells + 1, sizeof(int)));
  auto span = [index](const map_triangle* t, int* c0, int* c1, int* r0, int* r1) {
    *c0 = cell(t->bounds.x0, index->area.x0, index->cells_per_x, index->columns);
    *c1 = cell(t->bounds.x1, index->area.x0, index->cells_per_x, index->columns);
    *r0 = cell(t->bounds.y0, index->area.y0, index->cells_per_y, index->rows);
    *r1 = cell(t->bounds.y1, index->area.y0, index->cells_per_y, index->rows);
  };
  // Count per cell, turn counts into offsets, then fill.
  std::int64_t total = 0;
  for (const map_triangle* t = set->triangle.triangles; t != nullptr; t = t->next) {
    int c0, c1, r0, r1;
    span(t, &c0, &c1, &r0, &r1);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) ++index->first[r * side + c + 1];
    total += static_cast<std::int64_t>(c1 - c0 + 1) * (r1 - r0 + 1);
  }
  for (int i = 0; i < cells; ++i) index->first[i + 1] += index->first[i];
  index->entries = static_cast<map_triangle**>(d_alloc(static_cast<std::int32_t>(total * sizeof(map_triangle*) + 1)));
  // Write positions move in this copy while the offsets stay intact.
  std::vector<int> fill(index->first, index->first + cells);
  for (map_triangle* t = set->triangle.triangles; t != nullptr; t = t->next) {
    int c0, c1, r0, r1;
    span(t, &c0, &c1, &r0, &r1);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) index->entries[fill[r * side + c]++] = t;
  }
  return index;
}

void triangle_index_drop(map_parameter* set) {
  triangle_index* index = set->triangle.index;
  if (index == nullptr) return;
  d_f_ree(index->first);
  d_f_ree(index->entries);
  d_f_ree(index);
  set->triangle.index = nullptr;
}

map_triangle* triangle_index_find(const triangle_index* index, float x, float y) {
  if (!rect_contains(index->area, x, y)) return nullptr;
  int c = cell(x, index->area.x0, index->cells_per_x, index->columns);
  int r = cell(y, index->area.y0, index->cells_per_y, index->rows);
  int at = r * index->columns + c;
  map_triangle* best = nullptr;
  for (int i = index->first[at]; i < index->first[at + 1]; ++i) {
    map_triangle* t = index->entries[i];
    // Comparing stamps first spares the geometry tests for triangles that could not win.
    if (best != nullptr && t->stamp < best->stamp) continue;
    if (!rect_contains(t->bounds, x, y)) continue;
    if (inside_triangle(t->vertices, qz_point{x, y}) != 0) continue;
    best = t;
  }
  return best;
}
