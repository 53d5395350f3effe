#include "runtime/util/avl.h"

#include "runtime/system/panic.h"

#include <algorithm>

namespace {

std::int32_t level_of(const avt_node* node) { return node == nullptr ? 0 : node->level; }

void update_level(avt_node* node) { node->level = 1 + std::max(level_of(node->smaller), level_of(node->larger)); }

// Recomputes the level of the node at *link and, when one side is more than
// one level higher than the other, lifts the higher child into its place by
// a single rotation (the child's inner subtree moves under the old node).
void avt_valance(avt_node** link) {
  avt_node* node = *link;
  update_level(node);
  std::int32_t smaller = level_of(node->smaller);
  std::int32_t larger = level_of(node->larger);
  if (smaller > larger + 1) {
    avt_node* lifted = node->smaller;
    node->smaller = lifted->larger;
    lifted->larger = node;
    update_level(node);
    update_level(lifted);
    *link = lifted;
  } else if (larger > smaller + 1) {
    avt_node* lifted = node->larger;
    node->larger = lifted->smaller;
    lifted->smaller = node;
    update_level(node);
    update_level(lifted);
    *link = lifted;
  }
}

// The side a walk from `node` takes towards `key`: the smaller or larger
// link, null when the keys are equal. `valid` is false on a bad answer.
avt_node** side_towards(avt_node* node, const void* key, avt_compare compare, bool* valid) {
  *valid = true;
  switch (compare(node->key, key)) {
    case 0:
      return nullptr;
    case -1:
      return &node->larger;
    case 1:
      return &node->smaller;
    default:
      *valid = false;
      return nullptr;
  }
}

avt_node* insert_below(avt_node** link, avt_node* node, avt_compare compare) {
  if (*link == nullptr) {
    node->level = 1;
    node->smaller = nullptr;
    node->larger = nullptr;
    *link = node;
    return node;
  }
  bool valid = false;
  avt_node** side = side_towards(*link, node->key, compare, &valid);
  if (!valid) return nullptr;
  if (side == nullptr) return *link;
  avt_node* result = insert_below(side, node, compare);
  if (result == node) avt_valance(link);
  return result;
}

// Unlinks the smallest (or largest) node below *link, its one child moving
// up, and rebalances on the way back.
avt_node* take_extreme(avt_node** link, bool smallest) {
  avt_node* node = *link;
  avt_node** inward = smallest ? &node->smaller : &node->larger;
  if (*inward == nullptr) {
    *link = smallest ? node->larger : node->smaller;
    return node;
  }
  avt_node* taken = take_extreme(inward, smallest);
  avt_valance(link);
  return taken;
}

// Replaces the node at *link by its one child, or, with two children, by
// the nearest node of its higher side (of the smaller side on a tie).
void replace_node(avt_node** link) {
  avt_node* node = *link;
  if (node->smaller == nullptr) {
    *link = node->larger;
  } else if (node->larger == nullptr) {
    *link = node->smaller;
  } else {
    avt_node* heir = level_of(node->smaller) < level_of(node->larger) ? take_extreme(&node->larger, true)
                                                                      : take_extreme(&node->smaller, false);
    heir->smaller = node->smaller;
    heir->larger = node->larger;
    *link = heir;
    avt_valance(link);
  }
  node->smaller = nullptr;
  node->larger = nullptr;
  node->level = 1;
}

avt_node* delete_below(avt_node** link, const void* key, avt_compare compare) {
  if (*link == nullptr) return nullptr;
  bool valid = false;
  avt_node** side = side_towards(*link, key, compare, &valid);
  if (!valid) er_panic("avt_delete(!)");
  if (side == nullptr) {
    avt_node* found = *link;
    replace_node(link);
    return found;
  }
  avt_node* found = delete_below(side, key, compare);
  if (found != nullptr) avt_valance(link);
  return found;
}

int trace(avt_node* node, avt_visit visit, void* argument, bool ascending) {
  if (node == nullptr) return 0;
  avt_node* first = ascending ? node->smaller : node->larger;
  avt_node* last = ascending ? node->larger : node->smaller;
  if (int result = trace(first, visit, argument, ascending)) return result;
  if (int result = visit(node, argument)) return result;
  return trace(last, visit, argument, ascending);
}

}  // namespace

avt_node* avt_insert(avt_node** root, avt_node* node, avt_compare compare) {
  if (node->key == nullptr) er_panic("avt_insert(1)");
  return insert_below(root, node, compare);
}

avt_node* avt_search(avt_node* root, const void* key, avt_compare compare) {
  avt_node* node = root;
  while (node != nullptr) {
    bool valid = false;
    avt_node** side = side_towards(node, key, compare, &valid);
    if (!valid) er_panic("avt_search(1)");
    if (side == nullptr) return node;
    node = *side;
  }
  return nullptr;
}

avt_node* avt_delete(avt_node** root, const void* key, avt_compare compare) {
  return delete_below(root, key, compare);
}

int avt_trace_from_small(avt_node* root, avt_visit visit, void* argument) {
  return trace(root, visit, argument, true);
}

int avt_trace_from_large(avt_node* root, avt_visit visit, void* argument) {
  return trace(root, visit, argument, false);
}
