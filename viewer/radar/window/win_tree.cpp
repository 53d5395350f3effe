// The window tree: its entries and order, the frame's layers read into it
// with their ages, and the candidate nodes of the view merged in and
// weighed from the finest resolution down.
#include "viewer/radar/window/win_tree.h"

#include "viewer/frame/frame.h"
#include "viewer/radar/crd_ring.h"
#include "viewer/frame/gesture/lookups.h"
#include "viewer/radar/window/window.h"

#include <algorithm>

namespace {

int cmp_text(const radar_text& a, const radar_text& b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Resolution first, then the URL: entries of one resolution stay apart.
int cmp_reso_sort(const void* node_key, const void* other_key) {
  const auto* a = static_cast<const win_entry*>(node_key);
  const auto* b = static_cast<const win_entry*>(other_key);
  if (a->node->reso < b->node->reso) return -1;
  if (a->node->reso > b->node->reso) return 1;
  return cmp_text(a->key, b->key);
}

// Touching edges count as an overlap: spans 0 to 10 and 10 to 20 on an axis still meet.
bool meets(const float* a, const float* b) { return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3]; }

// Off for a coordinate system shown neither always nor automatically.
bool indicated(const radar_crd* node) {
  const resource_entry* res = node->crd_res;
  // A node with no resource, or with one of another type, passes here and weighs 1.0 in weight_of;
  // the flags filter only coordinate entries.
  if (res == nullptr || res->type != kResourceCoordinate) return true;
  return (res->flags & (kEntryIndicateOn | kEntryIndicateAuto)) != 0;
}

float weight_of(const radar_crd* node) {
  const resource_entry* res = node->crd_res;
  if (res == nullptr || res->type != kResourceCoordinate) return 1.0f;
  return res->coordinate.weight;
}

win_entry* entry_of_reso(avt_node* n) {
  // Steps back from the embedded member to its entry. The offset must be that of reso_tree, since
  // the key tree's node sits elsewhere in the same entry.
  return reinterpret_cast<win_entry*>(reinterpret_cast<char*>(n) - offsetof(win_entry, reso_tree));
}

struct keep_work {
  float weight = 0;
};

// From the finest down: the weight gathered decides; past 4.0 every
// further entry is dropped.
int keep_check(avt_node* n, void* argument) {
  auto* work = static_cast<keep_work*>(argument);
  win_entry* e = entry_of_reso(n);
  // The test comes before the addition, so the entry that crosses the limit is still kept: with
  // weights of 1.0 the fifth is accepted at 4.0 and makes 5.0, and the sixth is dropped.
  if (work->weight <= 4.0f) {
    work->weight += weight_of(e->node);
    return 0;
  }
  if (e->state() == kWinKeep) e->set_state(kWinDelete);
  else if (e->state() == kWinInsert) e->set_state(kWinNothing);
  return 0;
}

}  // namespace

win_tree::~win_tree() {
  // Frees only the entries; node references must be given back through free_crd_lock beforehand,
  // or the use counts stay raised.
  for (win_entry* e : entries) delete e;
}

int cmp_wf_crd(const void* node_key, const void* other_key) {
  return cmp_text(*static_cast<const radar_text*>(node_key), *static_cast<const radar_text*>(other_key));
}

win_entry* win_tree::find(const radar_text& key) const {
  avt_node* n = avt_search(root, &key, &cmp_wf_crd);
  return n != nullptr ? reinterpret_cast<win_entry*>(reinterpret_cast<char*>(n) - offsetof(win_entry, tree))
                      : nullptr;
}

win_entry* win_tree::add(win_entry* entry) {
  // The tree refers to the key inside the entry, so the entry must stay in place with its key
  // unchanged while it is linked.
  entry->tree.key = &entry->key;
  if (avt_insert(&root, &entry->tree, &cmp_wf_crd) != &entry->tree) {
    delete entry;
    return nullptr;
  }
  entries.push_back(entry);
  return entry;
}

std::vector<win_entry*> win_tree::ascending() const {
  std::vector<win_entry*> out = entries;
  std::sort(out.begin(), out.end(), [](const win_entry* a, const win_entry* b) { return a->key < b->key; });
  return out;
}

win_tree* get_wf_tree(radar* r) {
  auto* tree = new win_tree;
  if (r->frame == nullptr) return tree;
  frame_status status;
  wf_status(r->frame, &status);
  const std::uint32_t now = frame_clock();
  for (daviri_layer_status* l = status.s.layers; l != nullptr; l = l->next) {
    auto* e = new win_entry;
    e->r = r;
    e->layer = l->id;
    if ((l->flags & kLayerBaseLock) != 0) e->flag |= kWinBaseLock;
    if (l->entry_url != nullptr) e->key = l->entry_url;
    const std::uint32_t age = now - wf_insert_time(r->frame, l->id);
    // An age of 10 seconds still keeps, 11 marks for deletion; _cmp_cache_wf turns that back into
    // keep when a candidate has the same URL.
    e->set_state(age <= kLayerKeepSec ? kWinKeep : kWinDelete);
    tree->add(e);
  }
  wf_free_status(&status);
  return tree;
}

int _cmp_cache_wf(radar* r, win_tree* tree, rml* cells, const float* view, float* weight_out, float x) {
  for (rml* c = cells; c != nullptr; c = c->next) {
    // The cell is in use: it goes first in the ring of recycling.
    _delete_radar_mtx_ring(c->matrix);
    _insert_radar_mtx_ring(r, c->matrix);
    for (mtx_link* link = c->matrix->mtx_links; link != nullptr; link = link->next_in_matrix) {
      radar_crd* node = link->node;
      if (node->use < 0 || !meets(node->bbox, view) || node->reso > x || !indicated(node) || !node->crd_url) continue;
      // The reference is taken before the lookup: an entry without a node takes it over, while one
      // that already has a node causes it to be given straight back, as when several cells link
      // the same node.
      ++node->use;
      if (win_entry* e = tree->find(*node->crd_url)) {
        if (e->node == nullptr) {
          e->node = node;
          e->set_state(kWinKeep);
        } else {
          _flush_radar_crd(node);
        }
        continue;
      }
      auto* e = new win_entry;
      e->r = r;
      e->node = node;
      e->key = *node->crd_url;
      e->set_state(kWinInsert);
      // The failed find means the key is new, so add does not free this entry, which would lose
      // the node reference it holds.
      tree->add(e);
    }
  }
  avt_node* reso_root = nullptr;
  for (win_entry* e : tree->entries)
    if (e->node != nullptr) {
      // Clears links left by an earlier pass. Entries without a node stay out, because the
      // comparison reads the node's resolution, and so they keep the state their age gave them.
      e->reso_tree = avt_node{};
      e->reso_tree.key = e;
      avt_insert(&reso_root, &e->reso_tree, &cmp_reso_sort);
    }
  keep_work work;
  avt_trace_from_large(reso_root, &keep_check, &work);
  *weight_out = work.weight;
  return work.weight > 4.0f ? -1 : 0;
}

void free_crd_lock(win_tree* tree) {
  for (win_entry* e : tree->entries)
    if (e->node != nullptr) {
      _flush_radar_crd(e->node);
      // With the pointer cleared, a second call gives nothing back twice.
      e->node = nullptr;
    }
}
