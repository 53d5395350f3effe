// The child links of a coordinate system as the row sees them: the busy
// mark of a browse turn, which links count, and the map rectangle made
// from the child's.
#include "viewer/frame/coordinate/coordinate_row.h"

#include "viewer/resource/convert/conversions.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/resource/entry/resource_entry.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace {

// Guarded by res_lock: the links a browse turn handles.
std::unordered_set<const c_link*>& busy_links() {
  static std::unordered_set<const c_link*> links;
  return links;
}

bool ends_with_crd(const url_t& url) {
  const l_char* file = url.file;
  if (file == nullptr) return false;
  int n = 0;
  while (file[n] != 0) ++n;
  static const char tail[] = ".crd";
  if (n < 4) return false;
  for (int i = 0; i < 4; ++i)
    if (file[n - 4 + i] != static_cast<l_char>(tail[i])) return false;
  return true;
}

}  // namespace

bool _link_busy(const c_link* link) { return busy_links().count(link) != 0; }

void _set_link_busy(const c_link* link, bool busy) {
  if (busy)
    busy_links().insert(link);
  else
    busy_links().erase(link);
}

bool link_to_coordinate(const c_link* link) { return ends_with_crd(link->source_url); }

bool _link_counts(const c_link* link) {
  return !_link_busy(link) && link->source != nullptr && link->map != nullptr;
}

void setup_minrect(c_link* link) {
  resource_entry* map = link->map;
  resource_entry* child = link->source;
  if (map == nullptr || child == nullptr || !rect_is_empty(map->minrect)) return;
  const qz_rect r = child->minrect;
  // An unset child rectangle (0, 0, -1, -1) would make a bogus box.
  if (rect_is_empty(r)) return;
  qz_point corners[4] = {{r.x0, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}, {r.x1, r.y0}};
  float weights[4] = {1, 1, 1, 1};
  map_conv_forward(map, corners, weights, 4);
  for (float w : weights)
    if (!(w >= 0)) return;
  qz_rect box{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const qz_point& p : corners) {
    box.x0 = std::min(box.x0, p.x);
    box.y0 = std::min(box.y0, p.y);
    box.x1 = std::max(box.x1, p.x);
    box.y1 = std::max(box.y1, p.y);
  }
  map->minrect = box;
}

coordinate_drawing& drawing_of(const resource_entry* coordinate) {
  static std::map<const resource_entry*, coordinate_drawing> records;
  return records[coordinate];
}
