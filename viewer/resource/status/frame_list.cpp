#include "viewer/resource/status/frame_list.h"

#include <vector>

struct qv_frame {
  std::int32_t id;
  std::uint32_t status;
  bool closing;
  std::vector<resource_entry*> layers;  // layer id = index + 1
};

namespace {
std::vector<qv_frame*>& frames() {
  static std::vector<qv_frame*> list;
  return list;
}
}  // namespace

qv_frame* wf_get_qf_from_id(std::int32_t id) {
  for (qv_frame* frame : frames())
    if (frame->id == id) return frame;
  return nullptr;
}

qv_frame* wf_next_qf(qv_frame* frame, std::uint32_t bits) {
  bool after = frame == nullptr;
  for (qv_frame* candidate : frames()) {
    if (!after) {
      after = candidate == frame;
      continue;
    }
    if ((candidate->status & bits) != 0) return candidate;
  }
  return nullptr;
}

std::int32_t wf_get(qv_frame* frame, int i) {
  if (frame == nullptr || frame->closing || i < 0 || i >= static_cast<int>(frame->layers.size())) return 0;
  return i + 1;
}

resource_entry* wf_get_resource(qv_frame* frame, std::int32_t layer) {
  if (frame == nullptr || layer < 1 || layer > static_cast<std::int32_t>(frame->layers.size())) return nullptr;
  return frame->layers[static_cast<std::size_t>(layer - 1)];
}

qv_frame* wf_search(qv_frame* frame, resource_entry* entry) {
  for (qv_frame* candidate : frames()) {
    if (frame != nullptr && candidate != frame) continue;
    for (resource_entry* shown : candidate->layers)
      if (shown == entry) return candidate;
  }
  return nullptr;
}

qv_frame* wf_add_frame(std::int32_t id, std::uint32_t status, resource_entry* const* layers, int count) {
  auto* frame = new qv_frame{id, status, false, std::vector<resource_entry*>(layers, layers + count)};
  frames().push_back(frame);
  return frame;
}

void wf_set_closing(qv_frame* frame, bool closing) { frame->closing = closing; }

void wf_remove_frame(qv_frame* frame) {
  std::vector<qv_frame*>& list = frames();
  for (auto at = list.begin(); at != list.end(); ++at) {
    if (*at == frame) {
      list.erase(at);
      delete frame;
      return;
    }
  }
}
