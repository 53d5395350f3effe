// The walks of a coordinate system's children for a click, a selection,
// a structure check, an exit lock and the close. Each walk holds res_lock
// while it steps through the ring and drops it around every call into a
// child, except the close, which closes with the lock held.
#include "viewer/frame/coordinate/coordinate_row.h"
#include "viewer/frame/coordinate/select_record.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/task.h"
#include "viewer/frame/gesture/click.h"
#include "viewer/frame/indicate_list.h"
#include "viewer/resource/convert/conversions.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/resource/entry/resource_entry.h"

#include <cstring>
#include <map>

namespace {

// How deep a check may go through child coordinate systems (a ring of
// systems that name each other as children ends here).
constexpr int kCheckDepthLimit = 16;

std::map<const check_counters*, int>& check_depths() {
  static std::map<const check_counters*, int> depths;
  return depths;
}

c_link* head_of(resource_entry* coordinate) { return &coordinate->coordinate.children; }

}  // namespace

int get_point_coordinate(point_context* frame, resource_entry* coordinate, point_request* request,
                         const resource_ops*) {
  indicate_entry* own = _insert_indicate(&request->indicate_list, &coordinate->entry_url);
  own->flags |= kIndicateActive;
  own->found = kIndicateFoundHere;
  own->resource = coordinate;
  std::memcpy(own->point, request->point, sizeof own->point);
  if (own->unit != nullptr) d_f_ree(own->unit);
  own->unit = coordinate->unit.unit != nullptr ? ll_copy_str(coordinate->unit.unit) : nullptr;
  i_lock_task(res_lock);
  for (c_link* link = head_of(coordinate)->next; link != nullptr && link != head_of(coordinate); link = link->next) {
    if (!_link_counts(link) || link->source->type == kResourceCoordinate) continue;
    // The query's 16 bytes are two points of two floats: the click and the
    // cell to its right, both taken into the child's coordinates.
    float pair[4];
    get_query_points(request, pair);
    qz_point p[2] = {{pair[0], pair[1]}, {pair[2], pair[3]}};
    float w[2] = {1, 1};
    map_conv_reverse(link->map, p, w, 2);
    if (!(w[0] >= 0)) continue;
    if (!(w[1] >= 0)) p[1] = p[0];
    point_request sub = *request;
    const float child_pair[4] = {p[0].x, p[0].y, p[1].x, p[1].y};
    set_query_points(&sub, child_pair);
    resource_entry* child = link->source;
    i_unlock_task(res_lock, "get_point_coordinate");
    const int answer = get_point_resource(frame, child, &sub);
    i_lock_task(res_lock);
    request->indicate_list = sub.indicate_list;
    if (answer == 0 && (own->flags & kIndicateRecordChild) != 0) {
      own->found |= kIndicateFoundInChild;
      own->child = child;
    }
  }
  i_unlock_task(res_lock, "get_point_coordinate");
  return 0;
}

int select_coordinate(resource_entry* coordinate, void* argument, const resource_ops*) {
  const auto* select = static_cast<const select_record*>(argument);
  i_lock_task(res_lock);
  for (c_link* link = head_of(coordinate)->next; link != nullptr && link != head_of(coordinate); link = link->next) {
    if (!_link_counts(link) || link->source->type == kResourceCoordinate) continue;
    select_record copy = *select;
    copy.child_link = link;
    resource_entry* child = link->source;
    i_unlock_task(res_lock, "select_coordinate");
    const int answer = select_resource(child, &copy);
    // The overlay the child painted goes back to the caller.
    const_cast<select_record*>(select)->overlay = copy.overlay;
    if (answer != 0) return 1;
    i_lock_task(res_lock);
  }
  i_unlock_task(res_lock, "select_coordinate");
  return 0;
}

int check_coordinate(resource_entry* coordinate, check_counters* counters, const resource_ops*) {
  int& depth = check_depths()[counters];
  if (depth >= kCheckDepthLimit) return 0;
  counters->count[kResourceCoordinate] += 1;
  if (counters->current == coordinate) counters->flags |= 1;
  int answer = 0;
  i_lock_task(res_lock);
  for (c_link* link = head_of(coordinate)->next; link != nullptr && link != head_of(coordinate); link = link->next) {
    if (!_link_counts(link)) continue;
    resource_entry* child = link->source;
    resource_entry* map = link->map;
    i_unlock_task(res_lock, "check_coordinate");
    ++check_depths()[counters];
    const bool reported = check_resource(child, counters) != 0 || check_resource(map, counters) != 0;
    --check_depths()[counters];
    i_lock_task(res_lock);
    if (reported) {
      answer = 1;
      break;
    }
  }
  i_unlock_task(res_lock, "check_coordinate");
  if (check_depths()[counters] == 0) check_depths().erase(counters);
  return answer;
}

int exit_lock_coord(resource_entry* coordinate, void* value, const resource_ops*) {
  i_lock_task(res_lock);
  for (c_link* link = head_of(coordinate)->next; link != nullptr && link != head_of(coordinate); link = link->next) {
    if (!_link_counts(link)) continue;
    resource_entry* child = link->source;
    resource_entry* map = link->map;
    i_unlock_task(res_lock, "exit_lock_coord");
    exit_lock_resource(child, value);
    exit_lock_resource(map, value);
    i_lock_task(res_lock);
  }
  i_unlock_task(res_lock, "exit_lock_coord");
  return 0;
}

int close_coord(resource_entry* coordinate, const resource_ops*) {
  for (;;) {
    bool busy = false;
    i_lock_task(res_lock);
    for (c_link* link = head_of(coordinate)->next; link != nullptr && link != head_of(coordinate);
         link = link->next) {
      if (_link_busy(link)) {
        busy = true;
        break;
      }
      if (link->source != nullptr) close_resource(link->source);
      if (link->map != nullptr) close_resource(link->map);
    }
    i_unlock_task(res_lock, "close_coord");
    if (!busy) return 0;
    // A browse turn holds the link: wait for it and close everything again.
    sleep_sec(1);
  }
}
