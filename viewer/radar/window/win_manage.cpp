// One base-map choice for a view: the frame's layers and the candidate
// nodes of the view gathered into the window tree (widening the search
// downwards in resolution until enough weight is found), the heuristics,
// the insertion and deletion of layers and the choice of the base.
#include "runtime/system/report.h"
#include "viewer/frame/layer.h"
#include "viewer/radar/radar_matrix.h"
#include "viewer/radar/window/win_tree.h"
#include "viewer/radar/window/window.h"

#include <cstring>
#include <memory>

namespace {

// Gathers the candidates of the view into the tree from resolution x
// downwards; the weight gathered.
float gather(radar* r, win_tree* tree, float x, const float* view) {
  float weight = 0;
  double a = x;
  for (;;) {
    rml* cells = _get_radar_matrix_all(r, static_cast<float>(a), view, 0);
    const int enough = _cmp_cache_wf(r, tree, cells, view, &weight, x);
    _free_radar_matrix_list(cells);
    if (enough != 0) break;
    a *= 0.5;
    const float least = _get_qt_min_reso(r);
    if (!(least > 0) || least > a) break;
  }
  return weight;
}

void note_view(radar* r, float x, const float* view) {
  r->win_reso = x;
  std::memcpy(r->win_rect, view, sizeof r->win_rect);
}

}  // namespace

std::int32_t win_manage(radar* r, std::int32_t* new_base, int session, float x, const float* view) {
  *new_base = 0;
  rlock_base_url(r, "win_manage");
  std::unique_ptr<win_tree> tree;
  radar_text base_url;
  i_lock_task(radar_lock);
  for (;;) {
    if (!r->base_url) {
      i_unlock_task(radar_lock, "win_manage");
      unlock_base_url(r);
      return 0;
    }
    base_url = *r->base_url;
    // The frame is asked for its layers without radar_lock: the frame's
    // own locks are never taken under it.
    i_unlock_task(radar_lock, "win_manage");
    tree.reset(get_wf_tree(r));
    i_lock_task(radar_lock);
    _fitting_check_all(r, view);
    const float weight = gather(r, tree.get(), x, view);
    if (r->search_width < resolution_width && weight < 4.0f) {
      // Too little found: the loading task is to search four times wider
      // before the choice is made.
      free_crd_lock(tree.get());
      tree.reset();
      r->search_width *= 4;
      note_view(r, x, view);
      r->flags |= kRadarReloadQuery;
      continue;
    }
    if (r->search_width > 2.0f && weight > 5.0f) r->search_width *= 0.5f;
    break;
  }
  i_unlock_task(radar_lock, "win_manage");
  heuristics_search(tree.get(), x);
  const std::int32_t current = r->frame != nullptr ? wf_get_current(r->frame) : 0;
  win_insert_all(tree.get(), session, x, base_url);
  bool delete_current = false;
  win_delete_all(tree.get(), current, &delete_current);
  // A layer inserted in this pass has no entry of its own yet: it can
  // become the base only in the next pass.
  if (win_entry* chosen = win_choose_base(tree.get(), x, view); chosen != nullptr && chosen->layer != current)
    *new_base = chosen->layer;
  i_lock_task(radar_lock);
  free_crd_lock(tree.get());
  tree.reset();
  _unlock_base_url(r);
  note_view(r, x, view);
  i_unlock_task(radar_lock, "win_manage");
  return delete_current ? current : 0;
}
