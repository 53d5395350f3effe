// The frame status records: what wf_status reports of a frame and how
// wf_set_status applies a request (state changes, size, callback, option
// word, radar attachment).
#include "viewer/frame/frame.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/view_step.h"

#include "lang/units/units.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"

#include <cstring>

// Fills a status record from a frame and applies one to a frame, for the most part under wf_lock.
// A filled record owns its layer entries and copied texts, which are released through
// wf_free_status. Because filling starts by zeroing the record, one that still holds lists must be
// freed first. When a record is applied, its flag bits choose the fields to use, and the radar and
// state follow-ups run after wf_lock is released.
void wf_init_status(frame_status* record) { std::memset(static_cast<void*>(record), 0, sizeof *record); }

void wf_free_layer_status(daviri_layer_status* list) {
  while (list != nullptr) {
    daviri_layer_status* next = list->next;
    if (list->entry_url != nullptr) d_f_ree(list->entry_url);
    if (list->target_url != nullptr) d_f_ree(list->target_url);
    d_f_ree(list);
    list = next;
  }
}

// base_status is an entry of its own, outside the list in s, so it is freed apart. Zeroing at the
// end leaves no stale pointers behind.
void wf_free_status(frame_status* record) {
  wf_free_layer_status(record->base_status);
  record->base_status = nullptr;
  wf_free_status(&record->s);
  wf_init_status(record);
}

namespace {

l_char* copy_url_text(const url_t* url) {
  l_char* text = get_url_str2(url);
  return text != nullptr ? ll_copy_str(text) : nullptr;
}

daviri_layer_status* layer_status_of(const daviri_flame* frame, const win_flame* layer) {
  auto* entry = static_cast<daviri_layer_status*>(d_calloc(1, sizeof(daviri_layer_status)));
  entry->id = layer->id;
  entry->resource = layer->resource;
  if (layer->resource != nullptr) {
    entry->entry_url = copy_url_text(&layer->resource->entry_url);
    entry->target_url = copy_url_text(&layer->resource->target_url);
  }
  // Only the hidden and base-lock bits are passed on, and the base gets one more: a hidden base
  // with flags 0x4440 reports 0x40 | 0x80 = 0xc0.
  entry->flags = static_cast<std::int32_t>(layer->flags & kLayerSavedBits);
  if (layer == frame->base) entry->flags |= static_cast<std::int32_t>(kLayerIsBase);
  return entry;
}

std::uint8_t busy_bits(const daviri_flame* frame) {
  std::uint8_t busy = 0;
  if (frame->wake_count > 0 || frame->load_tasks > 0) busy |= kBusyLoad;
  if (frame->exit_flag != 0) busy |= kBusyExit;
  if ((frame->ls_request & 0xf) != 0 || frame->ls_busy_tasks > 0) busy |= kBusyStructure;
  // The rectangle's ends are exclusive, so equal or crossed ends mean there is nothing to redraw.
  if (frame->rx0 < frame->rx1 && frame->ry0 < frame->ry1) busy |= kBusyRedraw;
  return busy;
}

}  // namespace

void wf_status(daviri_flame* frame, frame_status* record) {
  wf_init_status(record);
  wf_lock(frame);
  // A closing frame yields the zeroed record, so a caller can tell it by s.flags being 0.
  if (frame_closing(frame)) {
    wf_unlock(frame);
    return;
  }
  daviri_status& s = record->s;
  s.width = frame->width;
  s.height = frame->height;
  for (win_flame* layer = frame->layers; layer != nullptr; layer = layer->next) ++s.layer_count;
  record->callback = frame->callback;
  record->callback_argument = frame->callback_argument;
  record->option = frame->option;
  if (frame->base != nullptr) {
    s.base_layer = frame->base->id;
    record->base_status = layer_status_of(frame, frame->base);
  }
  record->busy = busy_bits(frame);
  for (win_flame* layer = frame->layers; layer != nullptr; layer = layer->next)
    record->data_requests += layer->data_requests;
  record->info_requests = frame->info_requests;
  record->info_tasks = frame->info_tasks;
  record->image_fetches = frame->image_fetches;
  s.flags = 0x7ff;
  // The view fields are filled, and their flag bits added, only when the base has a resource;
  // otherwise they stay zero.
  if (frame->base != nullptr && frame->base->resource != nullptr) {
    resource_entry* base = frame->base->resource;
    s.resolution = frame->resolution;
    s.projection = frame->view.kind;
    s.unit = base->unit.unit != nullptr ? ll_copy_str(base->unit.unit) : nullptr;
    s.centre_x = frame->cx;
    s.centre_y = frame->cy;
    s.angle = frame->angle;
    s.flags |= 0x7c000000u;
    if (frame->view.kind == kStepProjection) {
      s.pp_radius = globe_radius(frame);
      s.flags |= kStatusPpRadius;
    }
  }
  // tail points at the link to fill next, so the entries keep the frame's layer order and the list
  // ends in the null left by d_calloc.
  daviri_layer_status** tail = &s.layers;
  for (win_flame* layer = frame->layers; layer != nullptr; layer = layer->next) {
    // Such a layer is still counted in layer_count, so three layers with one being removed give a
    // count of 3 and two entries.
    if ((layer->flags & kLayerRemoving) != 0) continue;
    *tail = layer_status_of(frame, layer);
    tail = &(*tail)->next;
  }
  if (frame->radar != nullptr) s.flags |= kStatusRadar;
  wf_unlock(frame);
}

namespace {

// From new or open the state becomes the request (a zombie request
// closes); closed and zombie frames keep their state.
bool change_status_rule(daviri_flame* frame, std::int32_t request) {
  const std::int32_t current = frame->status;
  if (current == kFrameNew || current == kFrameOpen) {
    const std::int32_t next = request == kFrameZombie ? kFrameClosed : request;
    if (next == current) return false;
    frame->status = next;
    return true;
  }
  // Answering false here keeps _wf_st_change from running again, which would count the frame twice
  // in qf_zonbie_count.
  if (current == kFrameClosed || current == kFrameZombie) return false;
  er_panic("change_status_rule");
}

void _wf_st_change(daviri_flame* frame) {
  switch (frame->status) {
    case kFrameNew:
      return;
    case kFrameOpen:
      radar_status(frame, 2);
      return;
    case kFrameClosed:
      detach_radar(frame);
      // Idle structure tasks wake to see the frame closing and end, so
      // that the zombie tick can free it.
      wakeup_task(&frame->ls_request);
      i_lock_task(daviri_flame_lock);
      ++qf_zonbie_count;
      i_unlock_task(daviri_flame_lock, "_wf_st_change");
      new_tick(&qf_zonbie_tick, 0, 0);
      return;
    default:
      er_panic("_wf_st_change");
  }
}

bool size_acceptable(std::int32_t side) { return side > 0 && side <= kFrameMaxSide; }

}  // namespace

// Returns -1 for a refused size, 0 for a closing frame, and otherwise what _get_env_seq gave while
// the lock was still held.
std::int32_t wf_set_status(daviri_flame* frame, frame_status* record) {
  const std::uint32_t flags = record->s.flags;
  // A size outside 1 to 16384 cells a side is refused before anything
  // changes.
  if (((flags & kStatusWidth) != 0 && !size_acceptable(record->s.width)) ||
      ((flags & kStatusHeight) != 0 && !size_acceptable(record->s.height)))
    return -1;
  wf_lock(frame);
  if (frame_closing(frame)) {
    wf_unlock(frame);
    return 0;
  }
  bool changed_state = false;
  if ((flags & kStatusCode) != 0 && record->code != 0) {
    // Only the state word is guarded by the list lock.
    i_lock_task(daviri_flame_lock);
    // Only the lowest set bit of the code is used: 12 asks for 4, closed. A code of 0 has no such
    // bit and is skipped above.
    changed_state = change_status_rule(frame, record->code & -record->code);
    i_unlock_task(daviri_flame_lock, "wf_set_status");
  }
  bool resized = false;
  const int old_width = frame->width, old_height = frame->height;
  if ((flags & kStatusWidth) != 0 && record->s.width != frame->width) {
    frame->width = record->s.width;
    resized = true;
  }
  if ((flags & kStatusHeight) != 0 && record->s.height != frame->height) {
    frame->height = record->s.height;
    resized = true;
  }
  if ((flags & kStatusCallback) != 0) {
    frame->callback = record->callback;
    frame->callback_argument = record->callback_argument;
  }
  if ((flags & kStatusOption) != 0) frame->option = record->option;
  // Both sides are stored first, so a change of width and height together is one call that gets
  // the old size.
  if (resized) _wf_change_size(frame, old_width, old_height);
  const std::int32_t seq = _get_env_seq(frame);
  wf_unlock(frame);
  // Attaching comes before the state change is acted on, so a request that also closes the frame
  // has the new radar detached again.
  if ((flags & kStatusRadar) != 0 && frame->radar == nullptr) attach_radar(frame);
  if (changed_state) _wf_st_change(frame);
  return seq;
}
