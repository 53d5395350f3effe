// The spatial index of a vector resource's objects: each object's box
// (x0, y0, x1, y1) is a point of a four-dimensional key space, split into
// sixteen children per node at the node's centre, so that "objects under
// a point" and "objects meeting a view rectangle" are both one box query.
//
// Subdivision stops at a depth bound: keys the halving can no longer
// separate share one leaf list, whose entries each keep their own key.
#pragma once

#include <cstdint>
#include <vector>

struct vector_object;

struct rt_key {
  float k[4];
};

struct rt_entry {
  rt_entry* next;
  vector_object* object;
  rt_key key;
  std::uint32_t levels;  // the object's level bits when it was entered
};

struct rect_node;

// A child slot: a node or a leaf list, with the level bits of every
// entry entered below it (entries that left may leave bits behind: a
// slot's bits are never fewer than its entries').
struct rt_child {
  void* ptr = nullptr;
  bool leaf = false;
  std::uint32_t levels = 0;
};

// Objects drawn at some levels only are kept apart by their exact level
// bits, one subtree per distinct set: a pyramid's levels overlap in
// space, so slot bits alone prune little, while a level search skips
// every set without its level whole.
constexpr int kRectTreeLevelSets = 16;
struct rt_level_set {
  std::uint32_t levels = 0;
  rt_child root;
};

struct rect_tree {
  rt_key low, high;  // the key-space box
  // Objects of every level, and those whose level set found no free set
  // slot.
  rt_child root;
  rt_level_set sets[kRectTreeLevelSets];
  int set_count = 0;
  rt_key (*key_of)(const vector_object*) = nullptr;
  // Bit L: the object is drawn at level L (0 to 31); null: every level.
  // An object whose levels change is entered again (reindex_object).
  std::uint32_t (*levels_of)(const vector_object*) = nullptr;
};

// The deepest node level; below it differing keys share one list.
constexpr int kRectTreeDepth = 48;

// An empty tree over the area (x0, y0, x1, y1): key-space box
// (x0, y0, x0, y0) .. (x1, y1, x1, y1). An empty area (x0 > x1) spans the
// whole float range instead.
void init_rect_tree(rect_tree* tree, const float area[4], rt_key (*key_of)(const vector_object*));

// 0, or -1 when the object's key has a NaN (the object is not entered).
int insert_rect_tree(rect_tree* tree, vector_object* object);
// Removes the object's entry (found by its current key); false when absent.
bool delete_rect_tree(rect_tree* tree, vector_object* object);
// The objects whose key k has low <= k <= high in every dimension, as a
// fresh list (the caller frees it with free_rt_obj_list).
rt_entry* search_rect_tree(const rect_tree* tree, const rt_key& low, const rt_key& high);
void free_rt_obj_list(rt_entry* list);
// Frees every node and entry (the objects stay).
void clear_rect_tree(rect_tree* tree);

// The two box queries over a resource rectangle `area` (an unset area,
// x0 > x1, puts no bound on the keys): objects whose box contains the
// point, and objects whose box meets the view rectangle.
rt_entry* search_rect_point(const rect_tree* tree, const float area[4], float px, float py);
rt_entry* search_rect_view(const rect_tree* tree, const float area[4], const float view[4]);
// The objects meeting the view that are drawn at `level`: subtrees
// without an object of that level are not walked (a pyramid's store
// holds every level it has loaded, a draw wants one). A level outside 0
// to 31 is no bound.
rt_entry* search_rect_view_at(const rect_tree* tree, const float area[4], const float view[4], std::int32_t level);
// The same objects, appended to *out: a draw pass wants only the objects,
// without an entry made and freed for each.
void search_rect_view_at(const rect_tree* tree, const float area[4], const float view[4], std::int32_t level,
                         std::vector<vector_object*>* out);

// Nodes and entries currently allocated, for the object memory account.
constexpr std::int32_t kRectNodeBytes = 116;
constexpr std::int32_t kRectEntryBytes = 24;
