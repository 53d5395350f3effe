// The frames' operations of the coordinate and vector rows, installed
// over the resource model's stand-ins at viewer start.
#include "viewer/frame/coordinate/coordinate_row.h"
#include "viewer/frame/coordinate/picture_fetch.h"
#include "viewer/frame/coordinate/vector_row.h"

#include "viewer/frame/planes.h"
#include "viewer/vector/vector_resource.h"

namespace {

// Fits wf_insert_dirty_rect to the vector_dirty_hook signature, which carries just the entry and
// the rectangle. The mask is the one the picture cache uses when it marks a layer dirty.
void mark_dirty_rect(resource_entry* entry, const qz_rect& rect) {
  wf_insert_dirty_rect(entry, rect, 0x3800, 0.0f, 0.0f);
}

}  // namespace

void init_coordinate_row() {
  static bool done = false;
  if (done) return;
  done = true;
  // The rows are changed in place, so a slot not assigned here, such as the vector row's browse or
  // close, keeps its earlier value. init_coordinate_browse below panics if coordinate_env is still
  // null.
  resource_ops& coordinate = resource_table[kResourceCoordinate];
  coordinate.draw = &draw_coordinate;
  coordinate.get_point = &get_point_coordinate;
  coordinate.browse = &browse_coord;
  coordinate.select = &select_coordinate;
  coordinate.check = &check_coordinate;
  coordinate.exit_lock = &exit_lock_coord;
  coordinate.close = &close_coord;
  resource_ops& vector = resource_table[kResourceVector];
  vector.draw = &draw_draw_qz;
  vector.get_point = &get_point_draw;
  vector.select = &select_draw_qz;
  vector.check = &check_vector;
  vector.exit_lock = &exit_lock_vector;
  init_draw_qz();
  vector_dirty_hook = &mark_dirty_rect;
  init_coordinate_browse();
  start_picture_fetch();
}
