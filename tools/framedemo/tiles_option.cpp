/*
 * Starts the tile loader, reports its counters and runs the memory soak around it.
 * start_tile_loading records the memory baseline, so it has to come before any tile is loaded.
 * During a soak a separate task collects, purges and tracks the peak, sharing plain globals with
 * the functions that start and stop it. The order is start_soak, stop_soak, then finish_soak once
 * the frames are closed, which compares the end state with the baseline.
 */
#include "tools/framedemo/tiles_option.h"

#include "viewer/frame/tiles/dm_loader.h"
#include "viewer/frame/tiles/dm_resource.h"
#include "viewer/frame/tiles/draw_matrix.h"
#include "viewer/frame/viewer_gc.h"

#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "runtime/scheduler/task.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/vector/vector_object.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

std::int64_t g_base_mem = 0, g_peak_mem = 0;
std::int64_t g_base_blocks = 0;
int g_collections = 0, g_purges = 0;
// g_soaking asks the task to run and g_soak_ended tells that it has left. The latter starts as
// true, so stop_soak returns at once when no soak was started.
bool g_soaking = false, g_soak_ended = true;

void soak_task(void*) {
  // The flag is looked at once a turn, so after stop_soak clears it the task still finishes its
  // sleep, its collection and a purge that is due.
  for (int second = 1; g_soaking; ++second) {
    sleep_sec(1);
    gc_tick_notin_tick(nullptr, __LINE__);
    ++g_collections;
    // Sampled after the collection, so the peak leaves out garbage that was just freed.
    g_peak_mem = std::max(g_peak_mem, obj_mem_size());
    if (second % 10 == 0) {
      const int before = dm_nos;
      dm_gc_obj(0);
      ++g_purges;
      std::fprintf(stderr, "framedemo: soak purge, tiles %d -> %d\n", before, dm_nos);
    }
  }
  g_soak_ended = true;
}

}  // namespace

void start_tile_loading() {
  // Before any tile: what a soak's memory comes back to.
  g_base_mem = g_peak_mem = obj_mem_size();
  g_base_blocks = mem_block_count;
  init_draw_matrix();
  init_viewer_gc();
}

bool tile_loading_busy() { return dm_loading_busy(); }
long long tile_requests_sent() { return dm_counts().requests; }
long long tile_replies_applied() { return dm_counts().applied; }

std::string pyramid_levels_drawn() {
  std::string out;
  for (const auto& [resource, record] : dm_resources()) {
    // Passes over pyramids without a root record. Two pyramids at levels 2 and 0 give "2,0".
    if (resource->vector.kind != kVectorPp || record.root == nullptr) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(resource->vector.drawing_level);
  }
  return out.empty() ? "-" : out;
}

void report_tile_loading() {
  const dm_loader_counts& c = dm_counts();
  std::fprintf(stderr, "framedemo: tiles %d, requests %lld (ok %lld, large %lld, failed %lld, not sent %lld), scans %lld\n",
               dm_nos, static_cast<long long>(c.requests), static_cast<long long>(c.ok),
               static_cast<long long>(c.large), static_cast<long long>(c.failed), static_cast<long long>(c.skipped),
               static_cast<long long>(c.scans));
}

void start_soak() {
  g_soaking = true;
  // Cleared before the task exists. If the task did this itself, a stop_soak called before its
  // first turn would return too early.
  g_soak_ended = false;
  create_task(&soak_task, nullptr, 2, "soak_task");
}

void stop_soak() {
  g_soaking = false;
  while (!g_soak_ended) sleep_sec(1);
}

void finish_soak() {
  // The frame is closed: within a few turns of the scan task its tiles go,
  // with the points and objects they brought.
  for (int second = 0; second < 60 && dm_nos > 0; ++second) sleep_sec(1);
  // Collects after the tiles have gone, so that objects only they held do not count as left over.
  gc_tick_notin_tick(nullptr, __LINE__);
  int roots = 0;
  // The list is a ring closed by dm_h itself, which is not counted. The null test covers a ring
  // that was not set up.
  for (draw_matrix* t = dm_h.next; t != nullptr && t != &dm_h; t = t->next) roots += t->parent == nullptr ? 1 : 0;
  std::printf("soak: %d collections, %d purges; object memory before the tiles %lld, peak %lld, after closing %lld;"
              " tiles left %d (%d roots, %d bytes each); heap blocks before the tiles %lld, after closing %lld\n",
              g_collections, g_purges, static_cast<long long>(g_base_mem), static_cast<long long>(g_peak_mem),
              static_cast<long long>(obj_mem_size()), dm_nos, roots, kDrawMatrixBytes,
              static_cast<long long>(g_base_blocks), static_cast<long long>(mem_block_count));
}
