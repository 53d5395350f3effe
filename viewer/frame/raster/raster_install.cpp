// The raster row and its start-up: the operations installed over the
// resource model's stand-ins, the matrix of each raster resource opened
// by its layer kind, the point and exit operations and the collection
// tick of the pass records.
#include "viewer/frame/raster/old_matrix.h"
#include "viewer/frame/raster/raster_row.h"

#include "lang/builtin/builtins.h"
#include "lang/values/env.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/url/url.h"
#include "viewer/frame/indicate_list.h"
#include "viewer/frame/viewer_gc.h"
#include "viewer/resource/raster/luster_env.h"
#include "viewer/resource/raster/pixel_map_r64.h"

#include <cstring>

namespace {

// Records released by passes; nothing in this program adds to it, the
// tick keeps it empty.
void* prq_free = nullptr;

}  // namespace

void luster_open_matrix(resource_entry* resource, int) {
  omx_work* work = nullptr;
  const char kind = resource->luster.layer_kind;
  if (kind == '0' || kind == '1' || kind == '2') {
    work = get_omx_cr_work(resource);
  } else if (kind == 'B' || kind == 'G' || kind == 'P') {
    work = get_omx_r64_work(resource);
  } else {
    // A kind byte from the server that no opener knows: the resource
    // fails, the program goes on.
    set_init_status_error(resource, error_at(nullptr, kErrInvalidParameter, "qv_new_luster_option",
                                             list(n_get_string("invalid raster kind"))));
    resource->luster.tile_matrix = nullptr;
    return;
  }
  l_char* url = get_url_str2(&resource->target_url);
  resource->luster.tile_matrix = open_matrix(url, nullptr, nullptr, &open_old_matrix, work);
}

int get_point_pixel_data(point_context*, resource_entry* resource, point_request* request, const resource_ops*) {
  float pair[4];
  std::memcpy(pair, request->point, sizeof pair);
  const pixel_map_r64& raster = resource->luster;
  const float x = pair[0], y = pair[1];
  if (x < 0 || y < 0 || x >= raster.widths[0] / raster.resolution || y >= raster.heights[0] / raster.resolution)
    return -1;
  indicate_entry* entry = _insert_indicate(&request->indicate_list, &resource->entry_url);
  std::memcpy(entry->point, request->point, sizeof entry->point);
  if (entry->unit != nullptr) d_f_ree(entry->unit);
  entry->unit = resource->unit.unit != nullptr ? ll_copy_str(resource->unit.unit) : nullptr;
  entry->found = 1;
  return 0;
}

int exit_lock_luster(resource_entry* resource, void* value, const resource_ops*) {
  resource->luster.exit_lock = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(value));
  return 0;
}

void pixel_gc_tick(std::intptr_t) {
  i_lock_task(luster_lock);
  for (int n = 0; n < 20000 && prq_free != nullptr; ++n) {
    void* next = *static_cast<void**>(prq_free);
    d_f_ree(prq_free);
    prq_free = next;
  }
  i_unlock_task(luster_lock, "pixel_gc_tick");
}

void init_luster_r64() {
  static bool done = false;
  if (done) return;
  done = true;
  init_luster();
  if (luster_resource_env != nullptr) init_set_visible_resolution(luster_resource_env);
  resource_ops& row = resource_table[kResourceLuster];
  row.draw = &draw_pixel_data;
  row.get_point = &get_point_pixel_data;
  row.exit_lock = &exit_lock_luster;
  qv_new_luster_option = &luster_open_matrix;
  new_tick(pixel_gc_tick, 1, 0);
  init_old_matrix();
}
