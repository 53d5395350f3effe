// New data of a resource: the rectangle they cover is marked dirty in every
// layer that shows the resource, in that layer's frame cells.
#include "viewer/frame/planes.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/layer.h"

#include "runtime/memory/d_alloc.h"
#include "viewer/resource/convert/conversions.h"
#include "viewer/resource/coordinate/qv_coordinate.h"

#include <algorithm>
#include <cmath>

wfid_include* wf_search_wfid_include_resource(resource_entry* resource) {
  wfid_include* first = nullptr;
  wfid_include** tail = &first;
  for (daviri_flame* f = wf_next_qf(nullptr, kFrameOpen); f != nullptr; f = wf_next_qf(f, kFrameOpen)) {
    // Loaders run below the priority of the frame lock's holders.
    const int old = push_pri(3);
    wf_lock(f);
    for (win_flame* layer = f->layers; layer != nullptr; layer = layer->next) {
      if ((layer->flags & (kLayerRemoving | kLayerHidden)) != 0 || layer->resource == nullptr) continue;
      // The resource itself, or a child reached through a map. (The
      // coordinate rows have no check of their own children yet, so the
      // map relation stands for it.)
      if (layer->resource != resource && get_map_between2(resource, layer->resource) == nullptr) continue;
      auto* pair = static_cast<wfid_include*>(d_calloc(1, sizeof(wfid_include)));
      pair->layer_id = layer->id;
      pair->frame = f;
      *tail = pair;
      tail = &pair->next;
      break;
    }
    wf_unlock(f);
    change_pri(nullptr, old);
  }
  return first;
}

void free_wfid_include_resource(wfid_include* list) {
  while (list != nullptr) {
    wfid_include* next = list->next;
    d_f_ree(list);
    list = next;
  }
}

void wf_insert_dirty_rect(resource_entry* resource, const qz_rect& rect, std::uint32_t mask, float mx, float my) {
  wfid_include* pairs = wf_search_wfid_include_resource(resource);
  for (const wfid_include* at = pairs; at != nullptr; at = at->next) {
    wf_lock(at->frame);
    win_flame* layer = frame_closing(at->frame) ? nullptr : _get_wf_ptr(at->frame, at->layer_id);
    const std::uint32_t pending = layer != nullptr ? wf_get_dirty_mask(layer->flags) : 0;
    if (layer == nullptr || (mask & pending) == 0) {
      wf_unlock(at->frame);
      continue;
    }
    surp sample;
    set_surp(&sample, rect, 1.0f);
    mh* chain = add_mh(&at->frame->view, layer->chain);
    resource_entry* map = layer->resource == resource ? nullptr : get_map_between2(resource, layer->resource);
    wf_unlock(at->frame);
    // Into the layer's coordinates, then back to the frame's cells.
    if (map != nullptr) map_conv_forward(map, sample.points, sample.resolutions, kSurpPoints);
    map_from_resource(chain, sample.points, sample.resolutions, kSurpPoints);
    free_mh(chain);
    qz_rect cells{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (int i = 0; i < kSurpPoints; ++i) {
      if (!(sample.resolutions[i] >= 0.0f) || !std::isfinite(sample.points[i].x) || !std::isfinite(sample.points[i].y))
        continue;
      cells.x0 = std::min(cells.x0, sample.points[i].x);
      cells.y0 = std::min(cells.y0, sample.points[i].y);
      cells.x1 = std::max(cells.x1, sample.points[i].x);
      cells.y1 = std::max(cells.y1, sample.points[i].y);
    }
    if (!(cells.x0 <= cells.x1)) continue;
    cells.x0 -= mx;
    cells.x1 += mx;
    cells.y0 -= my;
    cells.y1 += my;
    win_flame_dirty(at->frame, at->layer_id, &cells, mask & pending, 0);
  }
  free_wfid_include_resource(pairs);
}
