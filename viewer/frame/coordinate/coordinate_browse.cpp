// Browsing a coordinate system: the children and maps that the viewed
// area needs are loaded within a budget, attached to their links when the
// map joins this system to the child, and the layer is redrawn when
// something new arrived; then the system's "initial" forms run.
#include "viewer/frame/coordinate/coordinate_row.h"

#include "platform/clock.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/panic.h"
#include "viewer/frame/layer.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/loader/loader.h"

#include <cstdio>

namespace {

// A browse waits this many seconds at most for the children index.
constexpr std::uint32_t kIndexWaitSeconds = 60;

bool meets(const qz_rect& a, const qz_rect& b) { return a.x0 <= b.x1 && a.x1 >= b.x0 && a.y0 <= b.y1 && a.y1 >= b.y0; }

bool meets_any(const qz_rect& r, const qz_rect* rects, int count) {
  for (int i = 0; i < count; ++i)
    if (meets(r, rects[i])) return true;
  return false;
}

struct sample_rects {
  qz_rect* rects = nullptr;
  int count = 0;
  sample_rects(surp* sample, const resource_entry* coordinate) { rects = get_surp_rect(&count, sample, coordinate); }
  ~sample_rects() {
    if (rects != nullptr) d_f_ree(rects);
  }
  bool meet(const qz_rect& r) const { return meets_any(r, rects, count); }
};

LOAD_RESOURCE_WORK* add_request(LOAD_RESOURCE_WORK* list, const url_t* url) {
  list = new_lrw(list);
  copy_url(&list->url, url);
  list->state = kLrwLoading;
  return list;
}

c_link* head_of(resource_entry* coordinate) { return &coordinate->coordinate.children; }

// The map joins this system (its destination) to the child (its source);
// a map of the system onto itself carries the data resources that are
// kept in the system's own coordinates.
bool map_joins(const resource_entry* map, const resource_entry* coordinate, const c_link* link) {
  if (map->type != kResourceMap || url_cmp(&map->map.destination_url, &coordinate->entry_url) != 0) return false;
  return url_cmp(&map->map.source_url, &link->source_url) == 0 ||
         url_cmp(&map->map.source_url, &coordinate->entry_url) == 0;
}

// One step of the wait for the children index: at most a second, ended
// early by the extension's end, which wakes the entry; the index of a
// system browsed as soon as it was shown then counts at once.
void wait_for_index(resource_entry* coordinate) {
  const waiter_timeout step = new_waiter_timeout(coordinate, 1);
  if ((coordinate->flags & kEntryExtensionDone) == 0) i_sleep_task(coordinate, nullptr);
  del_waiter_timeout(step);
}

}  // namespace

LOAD_RESOURCE_WORK* load_children_map(resource_entry* coordinate, browse_record* record) {
  // Only a loaded system has an index to read (the extension queue
  // refuses any other); the end of its load asks for another pass anyway.
  // A frame's first pass may come before that, now that it runs at once.
  if ((coordinate->flags & kEntryLoadEnded) != 0) {
    if ((coordinate->flags & (kEntryExtensionDone | kEntryExtensionRunning)) == 0) lr_extend(coordinate, nullptr);
    // Bounded by the clock, not by the steps: other wakes of the entry end
    // steps early too.
    const std::uint32_t start = platform::mono_seconds();
    while ((coordinate->flags & kEntryExtensionDone) == 0 && platform::mono_seconds() - start < kIndexWaitSeconds)
      wait_for_index(coordinate);
  }
  sample_rects sample(&record->sample, coordinate);
  LOAD_RESOURCE_WORK* list = nullptr;
  i_lock_task(res_lock);
  for (c_link* link = head_of(coordinate)->next; link != nullptr && link != head_of(coordinate); link = link->next) {
    if (record->progress <= 0) break;
    if (link_to_coordinate(link)) continue;
    if (!rect_is_empty(link->minrect) && !sample.meet(link->minrect)) {
      _set_link_busy(link, false);
      continue;
    }
    if (link->source == nullptr) {
      list = add_request(list, &link->source_url);
      --record->progress;
    }
    if (link->map == nullptr && record->progress > 0) {
      list = add_request(list, &link->map_url);
      --record->progress;
    }
  }
  i_unlock_task(res_lock, "load_children_map");
  return list;
}

bool browse_children_map(int, resource_entry* coordinate, browse_record* record, LOAD_RESOURCE_WORK* list) {
  sample_rects sample(&record->sample, coordinate);
  bool changed = false;
  i_lock_task(res_lock);
  for (c_link* link = head_of(coordinate)->next; link != nullptr && link != head_of(coordinate); link = link->next) {
    if (link_to_coordinate(link) || _link_busy(link)) continue;
    _set_link_busy(link, true);
    i_unlock_task(res_lock, "browse_children_map");
    [&] {
      if (link->map == nullptr) {
        resource_entry* map = get_lrw(list, &link->map_url);
        if (map == nullptr || !map_joins(map, coordinate, link)) return;
        link->map = map;
        changed = true;
      }
      if (!rect_is_empty(link->map->minrect) && !sample.meet(link->map->minrect)) return;
      if (link->source == nullptr) {
        resource_entry* child = get_lrw(list, &link->source_url);
        if (child == nullptr) return;
        link->source = child;
        changed = true;
        if (child->notes != nullptr) call_qv_event(child->rid, "set-note");
      }
      setup_minrect(link);
    }();
    i_lock_task(res_lock);
    _set_link_busy(link, false);
  }
  i_unlock_task(res_lock, "browse_children_map");
  if (changed && record->frame != nullptr) {
    std::fprintf(stderr, "D-7\n");
    win_flame_dirty(record->frame, record->layer_id, nullptr, 0x3800, 0);
  }
  return changed;
}

int browse_coord(resource_entry* coordinate, void* argument, const resource_ops*) {
  auto* record = static_cast<browse_record*>(argument);
  if (record->kind == 3) er_panic("BROWSE");
  LOAD_RESOURCE_WORK* list = load_children_map(coordinate, record);
  if (list != nullptr) load_resource_list(list, 0, 1);
  const bool changed = browse_children_map(record->session, coordinate, record, list);
  free_lrw_req_next(list);
  if (changed) do_initial(coordinate);
  return 0;
}
