// Indicate, click, button actions and the selection plane.
#include "viewer/frame/gesture/click.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/indicate_list.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"

#include "runtime/scheduler/lock.h"
#include "runtime/system/report.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Finds what lies under a point of a frame, runs button actions and builds the selection plane. A
// click goes through wf_indicate, which carries one query through shown layers and swaps the
// collected list into the frame, then through _wf_click, which tries each information entry as a
// button action and marks the selected cells. The shared hook table supplies the information, and
// a null hook skips its step. The frame lock covers reads of the layer list and is released before
// picture cards, get-point operations and button actions run.
click_info_hooks hooks;

bool shown(const win_flame* layer) { return (layer->flags & (kLayerRemoving | kLayerHidden)) == 0; }

// The first shown layer at list position n or later.
win_flame* shown_from(daviri_flame* f, int n) {
  win_flame* layer = f->layers;
  for (int i = 0; layer != nullptr && i < n; ++i) layer = layer->next;
  while (layer != nullptr && !shown(layer)) layer = layer->next;
  return layer;
}

bool picture_hit(const si_node* p, float x, float y) {
  // A box reversed on either axis, such as x0 = 0 with x1 = -1, sets no limit, so every point hits
  // it.
  if (p->x0 > p->x1 || p->y0 > p->y1) return true;
  return p->x0 <= x && x <= p->x1 && p->y0 <= y && y <= p->y1;
}

void clear_info(daviri_flame* f) {
  if (hooks.clear_info != nullptr) hooks.clear_info(f);
}

// Takes ownership of list. Only the pointers are exchanged under in_lock; the old list is freed
// after the unlock.
void install_indicate(daviri_flame* f, indicate_entry* list) {
  i_lock_task(in_lock);
  indicate_entry* old = f->indicate_list;
  f->indicate_list = list;
  i_unlock_task(in_lock, "wf_indicate");
  free_indicate(old);
}

}  // namespace

void set_click_info_hooks(const click_info_hooks& h) { hooks = h; }

void wf_indicate(daviri_flame* f, daviri_status* status, int x, int y, int mode) {
  if (status != nullptr) wf_init_status(status);
  wf_lock(f);
  const bool closing = frame_closing(f);
  wf_unlock(f);
  // The status record is already initialised here, and the frame keeps its former indicate list.
  if (closing) return;
  clear_info(f);
  point_query query{};
  query.indicate_list = nullptr;
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  for (int n = 0;; ++n) {
    wf_lock(f);
    win_flame* layer = shown_from(f, n);
    if (layer == nullptr) {
      wf_unlock(f);
      break;
    }
    // Ids are copied because the picture nodes are only read under the lock, while the card hook
    // runs after it is released.
    struct kept {
      std::int32_t resource_id, object_id;
    };
    std::vector<kept> pictures;
    if (mode == 1) {
      for (si_node* p = layer->pictures; p != nullptr; p = p->next) {
        if ((p->flags & kSiClickable) == 0 || !picture_hit(p, fx, fy)) continue;
        if (status != nullptr && p->reference != nullptr) {
          log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "REFERENCE\n");
          status->reference = ll_copy_str(p->reference);
          status->flags |= kStatusReference;
          wf_unlock(f);
          // A reference ends the search: cards made for earlier layers are cleared, the partial
          // list is freed and the frame's installed list stays.
          clear_info(f);
          free_indicate(query.indicate_list);
          return;
        }
        pictures.push_back({p->key[0], p->key[1]});
      }
    }
    qz_point points[2] = {{fx, fy}, {fx + 1, fy}};
    float weights[2] = {1, 1};
    mh* chain = add_mh(&f->view, layer->chain);
    map_from_flame(chain, points, weights, 2);
    free_mh(chain);
    // A click without a usable position in this layer leaves the layer out, including the pictures
    // just collected.
    if (weights[0] < 0 || !std::isfinite(points[0].x) || !std::isfinite(points[0].y)) {
      wf_unlock(f);
      continue;
    }
    // If only the neighbour fails, both points coincide and the pair has zero length.
    if (weights[1] < 0) points[1] = points[0];
    const float pair[4] = {points[0].x, points[0].y, points[1].x, points[1].y};
    set_query_points(&query, pair);
    query.frame_x = fx;
    query.frame_y = fy;
    query.mode = mode;
    const std::int32_t id = layer->id;
    wf_unlock(f);
    if (hooks.picture_card != nullptr)
      for (const kept& k : pictures) hooks.picture_card(f, k.resource_id, k.object_id);
    wf_lock(f);
    // The layer is looked up again by id, since it may have been removed while the hooks ran
    // unlocked.
    win_flame* still = _get_wf_ptr(f, id);
    resource_entry* resource = still != nullptr ? still->resource : nullptr;
    wf_unlock(f);
    if (resource != nullptr) get_point_resource(reinterpret_cast<point_context*>(f), resource, &query);
  }
  install_indicate(f, query.indicate_list);
}

int wf_button_action(daviri_flame* f, infolist_entry* info, const char* name) {
  void* data = info != nullptr && hooks.action_data != nullptr ? hooks.action_data(info) : nullptr;
  if (data == nullptr || hooks.has_button_actions == nullptr || hooks.button_action == nullptr) return 0;
  // Resources are gathered under the lock and their actions run after it, in layer order, until
  // one answers non-zero.
  std::vector<resource_entry*> resources;
  wf_lock(f);
  if (frame_closing(f)) {
    wf_unlock(f);
    return 0;
  }
  for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next)
    if (shown(layer) && layer->resource != nullptr && hooks.has_button_actions(layer->resource))
      resources.push_back(layer->resource);
  wf_unlock(f);
  for (resource_entry* resource : resources)
    if (hooks.button_action(resource, name, data) != 0) return 1;
  return 0;
}

std::int32_t _wf_click(daviri_flame* f, daviri_plane* plane, infolist_entry* list) {
  // Reset first, so that every early return leaves an empty plane.
  plane->kind = 0;
  plane->sequence = 0;
  plane->pixels.clear();
  if (frame_closing(f)) return 0;
  // A null list means the copy made here is also released here, unless keep_click_list takes it
  // over.
  const bool own = list == nullptr;
  if (own && hooks.copy_info != nullptr) list = hooks.copy_info(f);
  auto next = [](infolist_entry* e) { return hooks.next_info != nullptr ? hooks.next_info(e) : nullptr; };
  bool ran = false;
  for (infolist_entry* e = list; e != nullptr && !ran; e = next(e)) ran = wf_button_action(f, e, "click") != 0;
  if (!ran && hooks.invoke_pending != nullptr && hooks.invoke_pending(f) == -1) {
    // The information comes later, as a frame event.
    if (hooks.keep_click_list != nullptr) {
      hooks.keep_click_list(f, list);
    } else if (own && hooks.free_info != nullptr) {
      hooks.free_info(list);
    }
    return 0;
  }
  wf_lock(f);
  // Multiplied in 64 bits: 50000 by 50000 cells would overflow 32.
  const std::int64_t cells = static_cast<std::int64_t>(f->width) * f->height;
  std::vector<std::uint32_t> all(static_cast<std::size_t>(std::max<std::int64_t>(cells, 0)), kCellNone);
  // Starts empty: if nothing is selected, 0 < -1 fails below and the plane gets no cells.
  std::int32_t rect[4] = {0, 0, -1, -1};
  for (infolist_entry* e = list; e != nullptr; e = next(e)) _wf_select(f, all.data(), rect, e);
  std::int32_t seq = 0;
  if (rect[0] < rect[2] && rect[1] < rect[3]) {
    plane->kind = kPlanePixels;
    plane->x0 = rect[0];
    plane->y0 = rect[1];
    plane->x1 = rect[2];
    plane->y1 = rect[3];
    copy_plane(f, plane, all.data());
    seq = plane->sequence = _get_env_seq(f);
  } else {
    plane->x0 = plane->y0 = 0;
    plane->x1 = plane->y1 = 0;
  }
  wf_unlock(f);
  if (own && hooks.free_info != nullptr) hooks.free_info(list);
  return seq;
}

std::int32_t wf_click(daviri_flame* f, daviri_status* status, daviri_plane* plane, int x, int y) {
  wf_indicate(f, status, x, y, 1);
  if (plane != nullptr) return _wf_click(f, plane, nullptr);
  // Without a plane no button action is tried, and the hook's answer is ignored.
  if (hooks.invoke_pending != nullptr) hooks.invoke_pending(f);
  return 0;
}
