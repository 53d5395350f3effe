/*
 * Objects are indexed by a key of four numbers, which the searches treat as left, top, right and
 * bottom, so that finding rectangles becomes a range test on each number. A slot is empty, a list
 * of entries, or a node that halves all four ranges into 16 children. Entries with equal level
 * bits share a subtree while sets are free; others go to the root, so searches visit the root and
 * then the sets. Insertion and deletion both descend by child_index, so an object's key must be
 * the same at both calls.
 */
#include "viewer/vector/rect_tree.h"

#include "viewer/vector/vector_object.h"

#include <cfloat>
#include <cmath>

// One child for each choice of lower or upper half on the four axes, 2^4 = 16. The box serves to
// place the centre and the children's boxes; keys are not checked against it.
struct rect_node {
  rt_key low, high, centre;
  rt_child child[16];
};

namespace {

bool key_equal(const rt_key& a, const rt_key& b) {
  for (int d = 0; d < 4; ++d)
    if (a.k[d] != b.k[d]) return false;
  return true;
}

// Both ends are inclusive, so rectangles that only touch a searched range match.
bool key_within(const rt_key& k, const rt_key& low, const rt_key& high) {
  for (int d = 0; d < 4; ++d)
    if (!(low.k[d] <= k.k[d] && k.k[d] <= high.k[d])) return false;
  return true;
}

// Bit d is set when the key lies above the centre on axis d; a key equal to the centre goes to the
// lower half. With centre (0, 0, 0, 0), key (1, -2, 3, 0) sets bits 0 and 2 and gives child 5. The
// pruning in search_slot relies on this tie rule.
int child_index(const rect_node* node, const rt_key& k) {
  int i = 0;
  for (int d = 0; d < 4; ++d)
    if (node->centre.k[d] < k.k[d]) i |= 1 << d;
  return i;
}

rect_node* new_rect_node(const rt_key& low, const rt_key& high) {
  touch_obj_mem(kRectNodeBytes);
  auto* node = new rect_node{};
  node->low = low;
  node->high = high;
  for (int d = 0; d < 4; ++d) {
    // Halved separately so that the full float range does not overflow.
    node->centre.k[d] = low.k[d] * 0.5f + high.k[d] * 0.5f;
  }
  return node;
}

void free_rect_node(rect_node* node) {
  delete node;
  touch_obj_mem(-kRectNodeBytes);
}

rt_entry* new_entry(vector_object* object, const rt_key& key, std::uint32_t levels, rt_entry* next) {
  touch_obj_mem(kRectEntryBytes);
  return new rt_entry{next, object, key, levels};
}

void child_box(const rect_node* node, int i, rt_key* low, rt_key* high) {
  for (int d = 0; d < 4; ++d) {
    if (i & (1 << d)) {
      low->k[d] = node->centre.k[d];
      high->k[d] = node->high.k[d];
    } else {
      low->k[d] = node->low.k[d];
      high->k[d] = node->centre.k[d];
    }
  }
}

void insert_list_into(rt_child* slot, rt_entry* list, const rt_key& low, const rt_key& high, int depth);

// Puts `entry` (its next link free) into the slot, a subtree whose box is
// low..high at `depth`.
void insert_into(rt_child* slot, rt_entry* entry, const rt_key& low, const rt_key& high, int depth) {
  // The bits are added on the way down, so every slot's levels cover all entries below it.
  slot->levels |= entry->levels;
  if (slot->ptr == nullptr) {
    entry->next = nullptr;
    slot->ptr = entry;
    slot->leaf = true;
    return;
  }
  if (slot->leaf) {
    auto* list = static_cast<rt_entry*>(slot->ptr);
    // Equal keys can never be split apart, so they share a list. The depth bound ends the
    // splitting of keys that keep falling into the same child, such as very close ones or ones far
    // outside the box.
    if (key_equal(list->key, entry->key) || depth >= kRectTreeDepth) {
      entry->next = list;
      slot->ptr = entry;
      return;
    }
    // Two different keys: the slot becomes a node holding both.
    rect_node* node = new_rect_node(low, high);
    slot->ptr = node;
    slot->leaf = false;
    // The slot is now a node, so both calls take the descent below. If the two keys choose the
    // same child, that child splits in turn, one level deeper.
    insert_into(slot, entry, low, high, depth);
    insert_list_into(slot, list, low, high, depth);
    return;
  }
  auto* node = static_cast<rect_node*>(slot->ptr);
  int i = child_index(node, entry->key);
  rt_key cl, ch;
  child_box(node, i, &cl, &ch);
  insert_into(&node->child[i], entry, cl, ch, depth + 1);
}

// Moves every entry of a list into the slot one by one (a list can hold
// differing keys once it sat at the depth bound).
void insert_list_into(rt_child* slot, rt_entry* list, const rt_key& low, const rt_key& high, int depth) {
  while (list != nullptr) {
    // Read before the insertion, which overwrites the entry's link.
    rt_entry* next = list->next;
    insert_into(slot, list, low, high, depth);
    list = next;
  }
}

// `level` is the one level bit wanted, or every bit; `found` gets each
// entry that matches.
template <typename Found>
void search_slot(const rt_child& slot, const rt_key& low, const rt_key& high, std::uint32_t level, Found& found) {
  // After deletions a slot's levels may still hold bits that no entry below has. They only rule
  // subtrees out; each entry's own bits are tested again in the leaf.
  if (slot.ptr == nullptr || (slot.levels & level) == 0) return;
  if (slot.leaf) {
    for (auto* e = static_cast<rt_entry*>(slot.ptr); e != nullptr; e = e->next)
      if ((e->levels & level) != 0 && key_within(e->key, low, high)) found(e);
    return;
  }
  const auto* node = static_cast<const rect_node*>(slot.ptr);
  unsigned mask = 0xffff;
  // with[d] has a bit for each child whose index has bit d set, the upper halves on axis d.
  constexpr unsigned with[4] = {0xaaaa, 0xcccc, 0xf0f0, 0xff00};
  for (int d = 0; d < 4; ++d) {
    // Lower-half keys are at most the centre, so a low end above it excludes them; upper-half keys
    // are above the centre, so a high end at or below it excludes those. With centre 10 on axes 0
    // and 1, low 12 on axis 0 leaves 0xaaaa, and high 10 on axis 1 then leaves 0x2222: children 1,
    // 5, 9 and 13.
    if (low.k[d] > node->centre.k[d]) mask &= with[d];
    if (high.k[d] <= node->centre.k[d]) mask &= ~with[d] & 0xffff;
  }
  for (int i = 0; i < 16; ++i)
    if (mask & (1u << i)) search_slot(node->child[i], low, high, level, found);
}

// The search into a fresh entry list.
void search_slot(const rt_child& slot, const rt_key& low, const rt_key& high, std::uint32_t level, rt_entry** out) {
  // Results are copies put at the front of the list, so the tree's own links stay untouched and
  // the caller frees the list with free_rt_obj_list.
  auto found = [out](const rt_entry* e) { *out = new_entry(e->object, e->key, e->levels, *out); };
  search_slot(slot, low, high, level, found);
}

bool node_empty(const rect_node* node) {
  for (const rt_child& c : node->child)
    if (c.ptr != nullptr) return false;
  return true;
}

// Unlinks the object's entry below the slot; frees emptied nodes.
bool delete_in(rt_child* slot, const vector_object* object, const rt_key& key) {
  if (slot->ptr == nullptr) return false;
  if (slot->leaf) {
    // Walking the links rather than the entries lets the first entry be unlinked like any other,
    // since the slot's pointer is itself the first link.
    auto** link = reinterpret_cast<rt_entry**>(&slot->ptr);
    for (; *link != nullptr; link = &(*link)->next) {
      if ((*link)->object == object && key_equal((*link)->key, key)) {
        rt_entry* gone = *link;
        *link = gone->next;
        delete gone;
        touch_obj_mem(-kRectEntryBytes);
        if (slot->ptr == nullptr) {
          slot->leaf = false;
          slot->levels = 0;
        }
        return true;
      }
    }
    return false;
  }
  auto* node = static_cast<rect_node*>(slot->ptr);
  if (!delete_in(&node->child[child_index(node, key)], object, key)) return false;
  // Checked on the way back up, so a chain of nodes emptied by one deletion is freed up to the
  // slot it started from. A node with a single entry left remains a node.
  if (node_empty(node)) {
    free_rect_node(node);
    slot->ptr = nullptr;
    slot->leaf = false;
    slot->levels = 0;
  }
  return true;
}

void clear_slot(rt_child* slot) {
  if (slot->ptr == nullptr) return;
  if (slot->leaf) {
    auto* e = static_cast<rt_entry*>(slot->ptr);
    while (e != nullptr) {
      rt_entry* next = e->next;
      delete e;
      touch_obj_mem(-kRectEntryBytes);
      e = next;
    }
  } else {
    auto* node = static_cast<rect_node*>(slot->ptr);
    for (rt_child& c : node->child) clear_slot(&c);
    free_rect_node(node);
  }
  slot->ptr = nullptr;
  slot->leaf = false;
  slot->levels = 0;
}

// Comparisons with NaN are false, so such a key would match no range and could not be found again
// for deletion.
bool key_has_nan(const rt_key& k) {
  for (float v : k.k)
    if (std::isnan(v)) return true;
  return false;
}

// The low and high ends of the area on each axis; no bound when unset.
void area_bounds(const float area[4], float* x0, float* y0, float* x1, float* y1) {
  if (area[0] > area[2] || area[1] > area[3]) {
    *x0 = *y0 = -INFINITY;
    *x1 = *y1 = INFINITY;
  } else {
    *x0 = area[0];
    *y0 = area[1];
    *x1 = area[2];
    *y1 = area[3];
  }
}

// The subtree an entry of these level bits goes to: its level set's
// (made when `make` and a slot is free) or the root.
rt_child* slot_for_levels(rect_tree* tree, std::uint32_t levels, bool make) {
  // Entries with every level bit go to the root. So do those whose level set is new when all sets
  // are taken, which is why searches cannot skip the root.
  if (levels == ~0u) return &tree->root;
  for (int i = 0; i < tree->set_count; ++i)
    if (tree->sets[i].levels == levels) return &tree->sets[i].root;
  if (!make || tree->set_count == kRectTreeLevelSets) return &tree->root;
  rt_level_set& set = tree->sets[tree->set_count++];
  set.levels = levels;
  set.root = {};
  return &set.root;
}

}  // namespace

void init_rect_tree(rect_tree* tree, const float area[4], rt_key (*key_of)(const vector_object*)) {
  float x0 = area[0], y0 = area[1], x1 = area[2], y1 = area[3];
  // Written as a negation so that NaN bounds also fall back to the full range. The finite FLT_MAX
  // is needed here: halving and adding infinite ends would give a NaN centre.
  if (!(x0 <= x1 && y0 <= y1)) {
    x0 = y0 = -FLT_MAX;
    x1 = y1 = FLT_MAX;
  }
  tree->low = {{x0, y0, x0, y0}};
  tree->high = {{x1, y1, x1, y1}};
  // Old pointers are overwritten, not freed, so a tree in use needs clear_rect_tree first.
  tree->root = {};
  for (rt_level_set& set : tree->sets) set = {};
  tree->set_count = 0;
  tree->key_of = key_of;
}

int insert_rect_tree(rect_tree* tree, vector_object* object) {
  rt_key key = tree->key_of(object);
  if (key_has_nan(key)) return -1;
  const std::uint32_t levels = tree->levels_of != nullptr ? tree->levels_of(object) : ~0u;
  // The entry keeps the key and levels of this moment; later changes to the object do not reach
  // it.
  insert_into(slot_for_levels(tree, levels, true), new_entry(object, key, levels, nullptr), tree->low, tree->high, 0);
  return 0;
}

bool delete_rect_tree(rect_tree* tree, vector_object* object) {
  rt_key key = tree->key_of(object);
  if (key_has_nan(key)) return false;
  // The entry sits where the object's levels put it when it was entered;
  // an object whose levels changed since is looked for in the others.
  const std::uint32_t levels = tree->levels_of != nullptr ? tree->levels_of(object) : ~0u;
  rt_child* first = slot_for_levels(tree, levels, false);
  if (delete_in(first, object, key)) return true;
  if (first != &tree->root && delete_in(&tree->root, object, key)) return true;
  for (int i = 0; i < tree->set_count; ++i)
    if (&tree->sets[i].root != first && delete_in(&tree->sets[i].root, object, key)) return true;
  return false;
}

rt_entry* search_rect_tree(const rect_tree* tree, const rt_key& low, const rt_key& high) {
  rt_entry* out = nullptr;
  search_slot(tree->root, low, high, ~0u, &out);
  for (int i = 0; i < tree->set_count; ++i) search_slot(tree->sets[i].root, low, high, ~0u, &out);
  return out;
}

// Frees the entries of a search result, not the objects they point to.
void free_rt_obj_list(rt_entry* list) {
  while (list != nullptr) {
    rt_entry* next = list->next;
    delete list;
    touch_obj_mem(-kRectEntryBytes);
    list = next;
  }
}

// The sets keep their level bits and their count, so later entries with the same levels reuse
// them.
void clear_rect_tree(rect_tree* tree) {
  clear_slot(&tree->root);
  for (int i = 0; i < tree->set_count; ++i) clear_slot(&tree->sets[i].root);
}

// A rectangle matches when its left and top are at most the point and its right and bottom at
// least the point. For point (5, 5) and no area, (0, 0, 10, 10) passes as 0 <= 5 <= 10 on both
// axes. A set area also demands that the whole rectangle lies within it.
rt_entry* search_rect_point(const rect_tree* tree, const float area[4], float px, float py) {
  float x0, y0, x1, y1;
  area_bounds(area, &x0, &y0, &x1, &y1);
  return search_rect_tree(tree, {{x0, y0, px, py}}, {{px, py, x1, y1}});
}

// Overlap with the view: left and top must not exceed the view's far corner, right and bottom must
// not fall short of its near one.
rt_entry* search_rect_view(const rect_tree* tree, const float area[4], const float view[4]) {
  float x0, y0, x1, y1;
  area_bounds(area, &x0, &y0, &x1, &y1);
  return search_rect_tree(tree, {{x0, y0, view[0], view[1]}}, {{view[2], view[3], x1, y1}});
}

void search_rect_view_at(const rect_tree* tree, const float area[4], const float view[4], std::int32_t level,
                         std::vector<vector_object*>* out) {
  float x0, y0, x1, y1;
  area_bounds(area, &x0, &y0, &x1, &y1);
  // A level outside 0 to 31 asks for every level, which also avoids an undefined shift.
  const std::uint32_t bit = level >= 0 && level < 32 ? 1u << level : ~0u;
  const rt_key low{{x0, y0, view[0], view[1]}}, high{{view[2], view[3], x1, y1}};
  // Objects are appended to what `out` already holds, and no entries are allocated.
  auto found = [out](const rt_entry* e) { out->push_back(e->object); };
  search_slot(tree->root, low, high, bit, found);
  for (int i = 0; i < tree->set_count; ++i)
    if ((tree->sets[i].levels & bit) != 0) search_slot(tree->sets[i].root, low, high, bit, found);
}

// The same search as above, but the result is a list of new entries that the caller must free.
rt_entry* search_rect_view_at(const rect_tree* tree, const float area[4], const float view[4], std::int32_t level) {
  float x0, y0, x1, y1;
  area_bounds(area, &x0, &y0, &x1, &y1);
  const std::uint32_t bit = level >= 0 && level < 32 ? 1u << level : ~0u;
  const rt_key low{{x0, y0, view[0], view[1]}}, high{{view[2], view[3], x1, y1}};
  rt_entry* out = nullptr;
  search_slot(tree->root, low, high, bit, &out);
  for (int i = 0; i < tree->set_count; ++i)
    if ((tree->sets[i].levels & bit) != 0) search_slot(tree->sets[i].root, low, high, bit, &out);
  return out;
}
