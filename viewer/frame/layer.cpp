// Layer ids, the sorted layer list, read and write locks, removal marks
// with the remembered hidden and base-lock bits, content bits and weights.
#include "viewer/frame/layer.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/planes.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"

#include <climits>
#include <cstdio>
#include <cstring>

// The id handed out last, one counter for all frames. Ids start at 1, which leaves 0 free to mean
// no layer.
std::int32_t system_wfid = 0;

// ---- Ids and look-ups ----

std::int32_t _get_new_wfid(daviri_flame* frame) {
  // After INT_MAX the count goes back to 1, so an id may still be in use and is looked up first. A
  // layer marked for removal counts as in use while it is on the list.
  for (;;) {
    system_wfid = system_wfid == INT_MAX ? 1 : system_wfid + 1;
    if (_get_wf_ptr(frame, system_wfid) == nullptr) return system_wfid;
  }
}

// Layers marked for removal are found as well; callers that need a live layer test kLayerRemoving
// themselves.
win_flame* _get_wf_ptr(daviri_flame* frame, std::int32_t id) {
  for (win_flame* layer = frame->layers; layer != nullptr; layer = layer->next)
    if (layer->id == id) return layer;
  return nullptr;
}

// Answers the smallest live id above the given one, or 0 when there is none. Feeding each answer
// back, starting from 0, walks the live layers in id order: with live ids 3, 7 and 9, 3 gives 7
// and 9 gives 0. The list is ordered by sort key, so all of it is scanned.
std::int32_t _get_next_wfid(daviri_flame* frame, std::int32_t id) {
  std::int32_t best = 0;
  for (win_flame* layer = frame->layers; layer != nullptr; layer = layer->next)
    if ((layer->flags & kLayerRemoving) == 0 && layer->id > id && (best == 0 || layer->id < best)) best = layer->id;
  return best;
}

std::int32_t get_next_wfid(daviri_flame* frame, std::int32_t id) {
  wf_lock(frame);
  const std::int32_t next = frame_closing(frame) ? 0 : _get_next_wfid(frame, id);
  wf_unlock(frame);
  return next;
}

int _check_exit_flame(daviri_flame* frame) {
  int n = 0;
  for (win_flame* layer = frame->layers; layer != nullptr; layer = layer->next)
    if ((layer->flags & kLayerRemoving) != 0) ++n;
  return n;
}

bool wf_check_last(daviri_flame* frame, std::int32_t id) {
  wf_lock(frame);
  bool last = true;
  if (!frame_closing(frame)) {
    int all = 0, live = 0;
    // Holds the live layer seen last, so it identifies the remaining layer just when live is 1.
    win_flame* only = nullptr;
    for (win_flame* layer = frame->layers; layer != nullptr; layer = layer->next) {
      ++all;
      if ((layer->flags & kLayerRemoving) == 0) {
        ++live;
        only = layer;
      }
    }
    // With an id on a frame whose layers are all being removed the answer
    // is true: nothing else would stay.
    if (id == 0)
      last = all <= 1 || live == 0;
    else
      last = all == 0 || live == 0 || (live == 1 && only->id == id);
  }
  wf_unlock(frame);
  return last;
}

void wf_wait_stable(daviri_flame* frame) {
  wf_lock(frame);
  // Both conditions are tested again after each sleep, since a wake-up may come while marked
  // layers are still on the list.
  while (!frame_closing(frame) && _check_exit_flame(frame) > 0) {
    _sleep_at_exit_task_wp(frame, 1);
  }
  wf_unlock(frame);
}

void _insert_layer_sorted(daviri_flame* frame, win_flame* layer) {
  win_flame** link = &frame->layers;
  // Layers marked for removal are passed whatever their key, and equal keys are passed too, so
  // layers of one key keep their order of insertion. With keys 1, 2, 2, 3 a new 2 goes just before
  // the 3.
  while (*link != nullptr && (((*link)->flags & kLayerRemoving) != 0 || (*link)->sort_key <= layer->sort_key))
    link = &(*link)->next;
  layer->next = *link;
  *link = layer;
}

// ---- Locks ----

namespace {

// Adds one record per lock taken, so a task that reads a layer twice has two records and must
// unlock twice.
void push_holder(win_flame* layer) {
  auto* holder = static_cast<wf_holder*>(d_calloc(1, sizeof(wf_holder)));
  holder->task = get_tid();
  holder->next = layer->holders;
  layer->holders = holder;
}

}  // namespace

// Takes a read lock, with the frame lock held by the caller. It answers -1 once the layer is
// marked for removal or has dirty_out set, and sleeps while a writer holds the layer.
int _win_lock(daviri_flame* frame, win_flame* layer) {
  const std::int32_t id = layer->id;
  while ((layer->flags & kLayerRemoving) == 0 && layer->dirty_out == 0) {
    if (layer->readers >= 0) {
      ++layer->readers;
      push_holder(layer);
      _wakeup_at_redraw_wp(frame);
      return 0;
    }
    wf_sleep_task(frame, layer);
    wf_lock(frame);
    // The layer may have been freed during the sleep, so it is looked up by the id saved
    // beforehand before anything in it is read again.
    if (_get_wf_ptr(frame, id) != layer) return -1;
  }
  return -1;
}

// Takes the write lock: readers is 0 when free, positive for that many read locks and -1 for a
// writer. A task must not already hold a lock on the layer, or it would wait for itself. Unlike
// _win_lock, this does not refuse a layer marked for removal.
int _win_wlock(daviri_flame* frame, win_flame* layer) {
  const std::int32_t id = layer->id;
  while (layer->readers != 0) {
    wf_sleep_task(frame, layer);
    wf_lock(frame);
    if (_get_wf_ptr(frame, id) != layer) return -1;
  }
  layer->readers = -1;
  push_holder(layer);
  _wakeup_at_redraw_wp(frame);
  return 0;
}

void _win_unlock(daviri_flame* frame, win_flame* layer) {
  const TID me = get_tid();
  wf_holder** link = &layer->holders;
  while (*link != nullptr && (*link)->task != me) link = &(*link)->next;
  // A task without a record holds no lock here, and the count is left as it is.
  if (*link == nullptr) return;
  wf_holder* mine = *link;
  *link = mine->next;
  d_f_ree(mine);
  if (layer->readers == 0) er_panic("_win_unlock");
  if (layer->readers < 0)
    layer->readers = 0;
  else
    --layer->readers;
  // Sleepers are woken only when the last lock goes. With three read locks, the first two unlocks
  // leave 2 and 1 and wake nobody.
  if (layer->readers == 0) {
    wakeup_task(layer);
    _wakeup_at_redraw_wp(frame);
  }
}

void win_unlock(daviri_flame* frame, win_flame* layer) {
  wf_lock(frame);
  _win_unlock(frame, layer);
  wf_unlock(frame);
}

void wf_free_lock_list(win_flame* layer) {
  while (layer->holders != nullptr) {
    wf_holder* next = layer->holders->next;
    d_f_ree(layer->holders);
    layer->holders = next;
  }
}

// ---- Removal and saved flags ----

void _xx_free_win_flame(daviri_flame* frame, win_flame* layer, const char* file, int line) {
  // The saved bits are kept under the resource's URL, where _setup_wf_flags finds them for a later
  // layer of the same resource. The layer itself is only marked and stays on the list; the waiting
  // exit and redraw tasks are woken.
  _backup_wf_flags(frame, layer);
  layer->flags |= kLayerRemoving;
  std::fprintf(stderr, "FREE(%s:%i) layer %i\n", file, line, layer->id);
  _wakeup_at_exit_task_wp(frame);
  _wakeup_at_redraw_wp(frame);
  _call_flame_insert_event(frame);
}

// Answers the frame's sequence number read under the same lock, or -1 for a closing frame, an
// unknown id or a layer already marked.
int xx_free_win_flame(daviri_flame* frame, std::int32_t id, const char* file, int line) {
  wf_lock(frame);
  win_flame* layer = frame_closing(frame) ? nullptr : _get_wf_ptr(frame, id);
  if (layer == nullptr || (layer->flags & kLayerRemoving) != 0) {
    wf_unlock(frame);
    return -1;
  }
  _xx_free_win_flame(frame, layer, file, line);
  const std::int32_t seq = _get_env_seq(frame);
  wf_unlock(frame);
  return seq;
}

namespace {

wf_flags_backup* find_saved(daviri_flame* frame, const resource_entry* resource) {
  for (wf_flags_backup* saved = frame->saved_flags; saved != nullptr; saved = saved->next)
    if (url_cmp_str(&saved->url, &resource->entry_url) == 0) return saved;
  return nullptr;
}

}  // namespace

void _backup_wf_flags(daviri_flame* frame, win_flame* layer) {
  if (layer->resource == nullptr) return;
  wf_flags_backup* saved = find_saved(frame, layer->resource);
  if (saved == nullptr) {
    // No record means both bits are clear, so none is made for that state. An existing record is
    // overwritten even with 0, so that clearing a bit is remembered too.
    if ((layer->flags & kLayerSavedBits) == 0) return;
    saved = static_cast<wf_flags_backup*>(d_calloc(1, sizeof(wf_flags_backup)));
    copy_url(&saved->url, &layer->resource->entry_url);
    saved->next = frame->saved_flags;
    frame->saved_flags = saved;
  }
  saved->flags = static_cast<std::int32_t>(layer->flags & kLayerSavedBits);
}

void _setup_wf_flags(daviri_flame* frame, win_flame* layer) {
  if (layer->resource == nullptr) return;
  const wf_flags_backup* saved = find_saved(frame, layer->resource);
  if (saved == nullptr) return;
  layer->flags = (layer->flags & ~kLayerSavedBits) | (static_cast<std::uint32_t>(saved->flags) & kLayerSavedBits);
}

void _free_wf_flags(daviri_flame* frame) {
  while (frame->saved_flags != nullptr) {
    wf_flags_backup* next = frame->saved_flags->next;
    free_url(&frame->saved_flags->url);
    d_f_ree(frame->saved_flags);
    frame->saved_flags = next;
  }
}

// ---- Content bits and weight ----

void _wf_check_resource_wf(daviri_flame*, win_flame* layer) {
  if ((layer->flags & (kLayerHidden | kLayerRemoving)) != 0 || layer->resource == nullptr) {
    layer->flags &= ~kLayerContentBits;
    return;
  }
  check_counters counters{};
  check_resource(layer->resource, &counters);
  // The raster bit follows the present count in both directions.
  if (counters.count[kResourceLuster] > 0)
    layer->flags |= kLayerHasRaster;
  else
    layer->flags &= ~kLayerHasRaster;
  // The vector bits are only ever set here; they go with the layer's
  // hiding or removal above.
  const std::uint32_t vector = counters.content[kResourceVector];
  if ((vector & 1) != 0) layer->flags |= kLayerHasPolygon;
  if ((vector & (2 | 4)) != 0) layer->flags |= kLayerHasMarks;
}

void wf_check_resource(daviri_flame* frame) {
  wf_lock(frame);
  if (!frame_closing(frame))
    for (win_flame* layer = frame->layers; layer != nullptr; layer = layer->next) _wf_check_resource_wf(frame, layer);
  wf_unlock(frame);
}

void set_weight(win_flame* layer) {
  if (layer->resource == nullptr || layer->resource->type != kResourceCoordinate) return;
  // Reads the content bits, so _wf_check_resource_wf must have brought them up to date. Raster
  // content wins over polygons: a layer with both gets 1.0.
  float weight = 0.01f;
  if ((layer->flags & kLayerHasRaster) != 0)
    weight = 1.0f;
  else if ((layer->flags & kLayerHasPolygon) != 0)
    weight = 0.3f;
  layer->resource->coordinate.weight = weight;
}

void nwf_assert() { assert_ls_all(15); }

// The dimension is the top byte of the word, so 0x02000001 gives 2. The resource's type is not
// tested; the caller must pass a coordinate resource.
int resource_dimension(const resource_entry* resource) {
  return static_cast<int>(resource->coordinate.geometry >> 24);
}
