// Drawing polygon objects into a block of colour cells: the parity fill of
// closed polygons (`padding`), the outline, the label point, the click
// hit test in the resource's coordinates and the selection overlay.
#pragma once

#include "viewer/vector/horizon.h"
#include "viewer/vector/raster.h"
#include "viewer/vector/vector_object.h"

#include <cstdint>

// Maps a point of the resource into layer cells; the result is the
// weight, negative when the point cannot be shown (-1 exactly: outside
// the mapping's domain).
struct point_map {
  float (*map)(const void* context, float x, float y, float* out_x, float* out_y);
  const void* context;
  float operator()(float x, float y, float* ox, float* oy) const { return map(context, x, y, ox, oy); }
};

// The identity: weight 1 everywhere.
point_map identity_point_map();
// x' = sx * x + tx, y' = sy * y + ty.
struct scale_map {
  float sx, tx, sy, ty;
};
point_map scale_point_map(const scale_map* map);

// What one polygon draw needs of the draw request.
struct polygon_draw {
  cell_block block;     // cells null: measure only (no painting)
  point_map map;
  std::int32_t level;   // points outside their level range are left out
  std::int32_t mode;    // 0 draws nothing
  float resolution;     // stored as the object's drawn resolution
  // Asks the on-map label of the object at (x, y) in layer cells; may be
  // null.
  void (*ask_label)(void* context, vector_object* object, float x, float y);
  void* label_context;
  // On a globe frame, its visible disc: rings that run behind the horizon
  // are filled up to it and their lines break there. Null elsewhere: a
  // point that cannot be mapped stops the ring.
  const horizon_circle* horizon;
};

// The first / next point of the ring visible at the level (the head when
// there is none).
const object_point* lod_first(const vector_object* object, std::int32_t level);
const object_point* lod_next(const vector_object* object, const object_point* point, std::int32_t level);
std::int32_t visible_count(const vector_object* object, std::int32_t level);

// The box of the mapped visible points (points that map to -1 are left
// out); empty when there is none.
qz_rect get_objrect(const vector_object* object, const polygon_draw& draw);

// The fill window of `r`, the box of a polygon's mapped points (empty:
// the block), within the block: the window the parity fill of `padding`
// covers, w x h cells from (trunc(r.x0), trunc(r.y0)). False when it
// covers no whole cell or is beyond any frame.
bool fill_window(qz_rect* r, const cell_block& block, std::int64_t* w, std::int64_t* h);

// Fills the closed polygon into the block: 1 when cells were painted, 0
// when none, -1 when its first point cannot be mapped.
int padding(const vector_object* object, const polygon_draw& draw);

// The fill, outline and label request of one polygon: 0, or -1 when a
// point cannot be mapped. Each visible point goes through the mapping
// once; the fill and the outline are drawn from the same mapped cells.
int draw_polygon2d(vector_object* object, const polygon_draw& draw);

// 1 when the edge crosses the horizontal line through (qx, qy) at or left
// of the point, with the include flags of its two ends.
int check_ptr(float x0, float y0, float x1, float y1, bool include_start, bool include_end, float qx, float qy);
// 1 when the closed polygon contains (qx, qy) in the resource's
// coordinates (all ring points, levels not considered); polylines never.
int get_point_polygon2d(const vector_object* object, float qx, float qy);

// The selection overlay of a polygon: a w x h window at (x, y) in frame
// cells, no colour outside what the highlight paints.
struct select_overlay {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t* cells = nullptr;  // owned: delete[]
};
// Paints the selected polygon (fill when closed, then outline) into a new
// overlay clipped to the frame; 1 (also when nothing is visible).
int select_polygon2d(const vector_object* object, const point_map& map, const object_color& highlight,
                     std::int32_t frame_width, std::int32_t frame_height, select_overlay* overlay);
