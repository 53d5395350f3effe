// An intrusive AVL tree ordered by a caller's compare function. The records
// belong to the caller and begin with an avt_node; the tree never allocates
// or frees. A tree is a pointer to its root node (null when empty).
#pragma once

#include <cstdint>

struct avt_node {
  std::int32_t level;  // height of the subtree rooted here; 1 for a leaf
  avt_node* smaller;   // the subtree of smaller keys
  avt_node* larger;    // the subtree of larger keys
  const void* key;     // handed to the compare function
};

// compare(node's key, other key): -1 when the node's key sorts before the
// other, 1 when after, 0 when they are equal. Any other value is an error.
using avt_compare = int (*)(const void* node_key, const void* other_key);
// Called on each node of a walk; a non-zero result stops the walk.
using avt_visit = int (*)(avt_node* node, void* argument);

// Inserts `node` (its key set, never null) and rebalances. Returns node, or
// the node already holding an equal key (node is then not inserted), or
// null when compare answered outside -1..1 (nothing is changed then).
avt_node* avt_insert(avt_node** root, avt_node* node, avt_compare compare);
// The node whose key compares equal to `key`, or null.
avt_node* avt_search(avt_node* root, const void* key, avt_compare compare);
// Unlinks the node whose key compares equal to `key` and rebalances;
// returns it (with its links cleared), or null.
avt_node* avt_delete(avt_node** root, const void* key, avt_compare compare);
// Visit every node in ascending (from_small) or descending (from_large) key
// order; the first non-zero visit result stops the walk and is returned.
int avt_trace_from_small(avt_node* root, avt_visit visit, void* argument);
int avt_trace_from_large(avt_node* root, avt_visit visit, void* argument);
