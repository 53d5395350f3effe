#include "tools/framedemo/raster_option.h"

#include "matrix/core/matrix.h"
#include "store/control/cache_folder.h"
#include "store/control/rcache_task.h"
#include "store/rcache/rs_cache.h"
#include "viewer/frame/raster/old_matrix.h"
#include "viewer/frame/raster/raster_row.h"

#include <cstdio>

void start_raster_row() { init_luster_r64(); }

void use_cache_folder(const char* dir) {
  set_rcache_dir_path(dir, "");
  // Read and write.
  enable_rs_cache(0xC);
}

void close_raster_matrices() {
  close_all_matrix();
  // The resource cache's writers run once more and end before the index
  // is closed, so that the next run finds the resources and their files.
  rcache_invoke();
  rcache_stop();
  flush_rs_cache();
}

mh* raster_chain() {
  ln_param step{};
  // (lon, lat) -> (lon + 180, 90 - lat), and back.
  step.forward = affen2d{{180.0f, 90.0f}, 1.0f, 0.0f, 0.0f, -1.0f};
  step.reverse = affen2d{{-180.0f, 90.0f}, 1.0f, 0.0f, 0.0f, -1.0f};
  step.forward_factor = 1.0f;
  step.reverse_factor = 1.0f;
  return new_mh_linear(step, 0, nullptr);
}

void report_raster_loading() {
  std::fprintf(stderr, "framedemo: raster requests %d, stored %d, failed %d, stale %d, dirty passes %d\n",
               omx_count.sent, omx_count.stored, omx_count.failed, omx_count.stale, omx_count.dirty_passes);
}

bool raster_loading_busy() { return mx_que1.count > 0 || mx_que2.count > 0 || live_token_count() > 0; }
