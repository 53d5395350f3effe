// The frames' answers to the resource model's questions about frames.
#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/layer.h"

#include "viewer/resource/status/frame_list.h"

namespace {

// Within this file a qv_frame pointer is a daviri_flame pointer under another type; the two casts
// carry it across unchanged, null included.
daviri_flame* as_frame(qv_frame* frame) { return reinterpret_cast<daviri_flame*>(frame); }
qv_frame* as_qv(daviri_flame* frame) { return reinterpret_cast<qv_frame*>(frame); }

qv_frame* by_id(std::int32_t id) { return as_qv(wf_get_qf_from_id(id)); }

qv_frame* next(qv_frame* frame, std::uint32_t bits) {
  return as_qv(wf_next_qf(as_frame(frame), static_cast<std::int32_t>(bits)));
}

// The id of the i-th live layer in list order.
std::int32_t layer_at(qv_frame* qf, int i) {
  daviri_flame* frame = as_frame(qf);
  if (frame == nullptr || i < 0) return 0;
  wf_lock(frame);
  std::int32_t id = 0;
  if (!frame_closing(frame)) {
    int n = 0;
    // The index moves only on live layers, since n++ is not reached for one being removed: with
    // the list (removing, A, B), i = 1 gives B. An index past the last live layer leaves id at 0.
    for (win_flame* layer = frame->layers; layer != nullptr && id == 0; layer = layer->next)
      if ((layer->flags & kLayerRemoving) == 0 && n++ == i) id = layer->id;
  }
  wf_unlock(frame);
  return id;
}

resource_entry* resource_of(qv_frame* qf, std::int32_t id) {
  daviri_flame* frame = as_frame(qf);
  if (frame == nullptr) return nullptr;
  wf_lock(frame);
  // A closing frame, an unknown id and a layer under removal all answer null, so the caller cannot
  // tell them apart.
  win_flame* layer = frame_closing(frame) ? nullptr : _get_wf_ptr(frame, id);
  resource_entry* resource = layer != nullptr && (layer->flags & kLayerRemoving) == 0 ? layer->resource : nullptr;
  wf_unlock(frame);
  return resource;
}

// Walks the new and open frames in list order and takes each frame's lock only while its layers
// are compared. With only set, the other frames are passed over, but the walk still decides
// whether that frame is listed and in one of the two states.
qv_frame* search(qv_frame* only, resource_entry* entry) {
  for (daviri_flame* f = wf_next_qf(nullptr, kFrameNew | kFrameOpen); f != nullptr;
       f = wf_next_qf(f, kFrameNew | kFrameOpen)) {
    if (only != nullptr && as_frame(only) != f) continue;
    bool shown = false;
    wf_lock(f);
    for (win_flame* layer = f->layers; layer != nullptr && !shown; layer = layer->next)
      shown = (layer->flags & kLayerRemoving) == 0 && layer->resource == entry;
    wf_unlock(f);
    if (shown) return as_qv(f);
  }
  return nullptr;
}

void structure(int mask) { assert_ls_all(static_cast<std::uint32_t>(mask)); }

const frame_answers kFrameAnswers = {&by_id, &next, &layer_at, &resource_of, &search, &structure};

}  // namespace

void install_frame_answers() { set_frame_answers(&kFrameAnswers); }
