// The old matrices' trigger and dirty task: finished nodes and newly
// opened matrices become dirty rectangles in the raster's coordinates,
// gathered on a list that one task drains into the frames, pausing 2 s
// after a drain of 2 s or more so that bursts of arrivals make one pass.
#include "viewer/frame/raster/old_matrix.h"

#include "host/interp/interp.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/panic.h"

#include <cstdio>

// Triggers from the matrix add rectangles to a shared list and wake one task, which hands them to
// omx_env.dirty. omx_lock guards the list and is released during each hand-over, so new entries
// can arrive while a pass runs. init_old_matrix must run before the first insert_dirty, as it
// makes the lock and starts the task.
SEM* omx_lock = nullptr;

namespace {

struct dirty_entry {
  dirty_entry* next;
  resource_entry* resource;
  float rect[4];
};
// New entries go to the front, so the latest is handed on first; equal rectangles are not merged.
dirty_entry* dirty_list = nullptr;
// Only its address is used, as the channel to sleep on and wake.
int dirty_channel;

// Finds a node's block in level-0 pixels, cuts it at the raster's size and divides by the
// resolution. With 8 block bits, 1 divide bit and level 2 the span is 1024 pixels: code 3000 gives
// 2048 to 3072, or 1024 to 1536 at resolution 2.
void level0_rect(const matrix* m, resource_entry* resource, const dim_code* code, float out[4]) {
  const float pitch = resource->luster.resolution;
  for (int d = 0; d < 2; ++d) {
    const int span = m->block_bits[d] + static_cast<int>(code[0]) * m->divide_bits[d];
    const std::int64_t start = code[1 + d] & ~((std::int64_t{1} << span) - 1);
    const std::int64_t end = std::min<std::int64_t>(start + (std::int64_t{1} << span), static_cast<std::int64_t>(m->pixel_sizes[d]));
    out[d] = static_cast<float>(start) / pitch;
    out[2 + d] = static_cast<float>(end) / pitch;
  }
}

void exec_dirty_task(void*) {
  open_self_interpreter(Env0);
  std::fprintf(stderr, "EXEC DIRTY\n");
  for (;;) {
    const std::uint32_t started = matrix_now();
    i_lock_task(omx_lock);
    bool drained = false;
    while (dirty_list != nullptr) {
      // The entry is unlinked before the lock is released, so it belongs to this task alone.
      dirty_entry* e = dirty_list;
      dirty_list = e->next;
      i_unlock_task(omx_lock, "exec_dirty");
      omx_env.dirty(e->resource, e->rect);
      d_f_ree(e);
      drained = true;
      i_lock_task(omx_lock);
    }
    if (drained) ++omx_count.dirty_passes;
    if (drained && matrix_now() - started >= 2) {
      i_unlock_task(omx_lock, "exec_dirty");
      sleep_sec(2);
      // Going round again rechecks the list, so entries added during the pause are found even
      // though their wake-up met no sleeper.
      continue;
    }
    // The list was seen empty under the lock that is still held here, so no insert can slip in
    // before the sleep.
    i_sleep_task(&dirty_channel, omx_lock);
  }
}

}  // namespace

void setup_old_matrix_queues();

void init_old_matrix() {
  // Further calls do nothing. The lock has to exist before the task starts, because the task takes
  // it at once.
  if (omx_lock != nullptr) return;
  i_new_lock(&omx_lock, 563);
  setup_old_matrix_queues();
  create_task(&exec_dirty_task, nullptr, 3, "__exec_dirty");
}

// The rectangle is copied, so the caller's array may be a local one, as in omx_trigger.
void insert_dirty(resource_entry* resource, const float rect[4]) {
  auto* e = static_cast<dirty_entry*>(d_calloc(1, sizeof(dirty_entry)));
  e->resource = resource;
  for (int i = 0; i < 4; ++i) e->rect[i] = rect[i];
  i_lock_task(omx_lock);
  e->next = dirty_list;
  dirty_list = e;
  wakeup_task(&dirty_channel);
  i_unlock_task(omx_lock, "insert_dirty");
  wakeup_task(&dirty_channel);
}

void _exec_dirty() { wakeup_task(&dirty_channel); }

// Event 1 marks the whole raster, event 2 one node's block, and event 3 only wakes the task. A
// matrix whose work is already freed is ignored, and an unknown event panics.
void omx_trigger(int event, void* argument) {
  switch (event) {
    case 1: {
      auto* m = static_cast<matrix*>(argument);
      auto* work = static_cast<omx_work*>(m->opener_work);
      if (work == nullptr) return;
      const pixel_map_r64& raster = work->resource->luster;
      const float rect[4] = {0, 0, raster.widths[0] / raster.resolution, raster.heights[0] / raster.resolution};
      insert_dirty(work->resource, rect);
      _exec_dirty();
      return;
    }
    case 2: {
      auto* token = static_cast<matrix_token*>(argument);
      matrix* m = token->node->owner;
      auto* work = static_cast<omx_work*>(m->opener_work);
      if (work == nullptr) return;
      float rect[4];
      level0_rect(m, work->resource, token->node->code, rect);
      insert_dirty(work->resource, rect);
      return;
    }
    case 3: _exec_dirty(); return;
    default: er_panic("omx_trigger");
  }
}
