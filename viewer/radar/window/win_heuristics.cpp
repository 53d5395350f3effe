// The heuristics of the base-map choice: candidates too coarse for their
// limit resolution, candidates without any bibliography, and the lesser
// side of a master/slave coordinate relation are dropped.
#include "viewer/radar/crd_ring.h"
#include "viewer/radar/window/win_tree.h"
#include "viewer/radar/window/window.h"

// Raised by h_limit_reso_func and not lowered again here; win_manage widens its search only while
// search_width is below it.
float resolution_width = 1000.0f;

namespace {

const resource_entry* crd_resource(const win_entry* e) {
  const resource_entry* res = e->node->crd_res;
  return res != nullptr && res->type == kResourceCoordinate ? res : nullptr;
}

bool qualifies(const win_entry* e) { return e->node != nullptr && e->live(); }

// A zero bound means no limit to test, and also keeps the divisions below defined. With low 2,
// high 20 and k 5, d is 20 and the entry is demoted when reso * 50 is less than x.
void h_limit_reso_func(win_entry* e, float x) {
  const resource_entry* res = crd_resource(e);
  if (res == nullptr || res->visible_high == 0) return;
  const float limit = res->visible_high, visible = res->visible_low;
  if (visible == 0) return;
  const float k = (res->coordinate.flags & kCoordinateHasVisibleHigh) != 0 ? 1.0f : 5.0f;
  const float d = visible * k > limit ? visible * k : limit;
  if (k * visible / limit > resolution_width) resolution_width = k * visible / limit;
  if (e->node->reso * d / visible * k < x) e->demote();
}

void h_same_meta_func(win_entry* e) {
  if (e->node->crd_bibs != nullptr || e->node->object_bibs != nullptr) return;
  e->demote();
  i_lock_task(radar_lock);
  _flush_radar_crd(e->node);
  i_unlock_task(radar_lock, "h_same_meta_func");
  // The reference was just given back, so the pointer must not be used again; qualifies() keeps
  // the later pass off this entry.
  e->node = nullptr;
}

// Another qualifying entry whose coordinate system is url, searched from
// the largest key down.
win_entry* related(const std::vector<win_entry*>& order, const win_entry* self, const l_char* url) {
  const radar_text wanted(url);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    win_entry* other = *it;
    if (other == self || !qualifies(other) || !other->node->crd_url) continue;
    if (*other->node->crd_url == wanted) return other;
  }
  return nullptr;
}

// The master side survives whichever of the two resources names the relation, but only if the
// other side is itself a qualifying entry.
void h_relation_func(const std::vector<win_entry*>& order, win_entry* e) {
  const resource_entry* res = crd_resource(e);
  if (res == nullptr) return;
  if (res->coordinate.master != nullptr) {
    if (related(order, e, res->coordinate.master) != nullptr) e->demote();
  } else if (res->coordinate.slave != nullptr) {
    if (win_entry* slave = related(order, e, res->coordinate.slave)) slave->demote();
  }
}

}  // namespace

// Each pass checks qualifies() afresh, because the one before may have demoted entries or cleared
// their nodes. Relations come last, so a candidate already dropped can't push out its partner.
void heuristics_search(win_tree* tree, float x) {
  const std::vector<win_entry*> order = tree->ascending();
  for (win_entry* e : order)
    if (qualifies(e)) h_limit_reso_func(e, x);
  for (win_entry* e : order)
    if (qualifies(e)) h_same_meta_func(e);
  for (win_entry* e : order)
    if (qualifies(e)) h_relation_func(order, e);
}
