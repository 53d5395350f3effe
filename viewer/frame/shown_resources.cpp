#include "viewer/frame/shown_resources.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/frame_types.h"
#include "viewer/resource/entry/resource_entry.h"

#include <set>
#include <vector>

namespace {

// Coordinate systems nest a few deep; a ring that loops back is met once.
constexpr int kMaxDepth = 16;

bool reaches(resource_entry* from, resource_entry* resource, std::set<resource_entry*>* seen, int depth) {
  if (from == resource) return true;
  if (from == nullptr || from->type != kResourceCoordinate || depth >= kMaxDepth || !seen->insert(from).second)
    return false;
  c_link* head = &from->coordinate.children;
  for (c_link* link = head->next; link != nullptr && link != head; link = link->next)
    if (reaches(link->source, resource, seen, depth + 1)) return true;
  return false;
}

}  // namespace

bool frame_shows_resource(resource_entry* resource) {
  // Entries live as long as the registry: the layers' resources may be
  // looked at after the frame's lock is released.
  std::vector<resource_entry*> shown;
  for (daviri_flame* f = wf_next_qf(nullptr, kFrameNew | kFrameOpen); f != nullptr;
       f = wf_next_qf(f, kFrameNew | kFrameOpen)) {
    wf_lock(f);
    if (!frame_closing(f))
      for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next)
        if ((layer->flags & kLayerRemoving) == 0 && layer->resource != nullptr) shown.push_back(layer->resource);
    wf_unlock(f);
  }
  if (shown.empty()) return false;
  if (res_lock != nullptr) i_lock_task(res_lock);
  std::set<resource_entry*> seen;
  bool found = false;
  for (resource_entry* r : shown) {
    if (reaches(r, resource, &seen, 0)) {
      found = true;
      break;
    }
  }
  if (res_lock != nullptr) i_unlock_task(res_lock, "frame_shows_resource");
  return found;
}
