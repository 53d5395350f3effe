#include "tools/framedemo/tiles_option.h"

#include "viewer/frame/tiles/dm_loader.h"
#include "viewer/frame/tiles/draw_matrix.h"
#include "viewer/frame/viewer_gc.h"

#include <cstdio>

void start_tile_loading() {
  init_draw_matrix();
  init_viewer_gc();
}

bool tile_loading_busy() { return dm_loading_busy(); }

void report_tile_loading() {
  const dm_loader_counts& c = dm_counts();
  std::fprintf(stderr, "framedemo: tiles %d, requests %lld (ok %lld, large %lld, failed %lld, not sent %lld), scans %lld\n",
               dm_nos, static_cast<long long>(c.requests), static_cast<long long>(c.ok),
               static_cast<long long>(c.large), static_cast<long long>(c.failed), static_cast<long long>(c.skipped),
               static_cast<long long>(c.scans));
}
