// The tree-node request cache: requesters that keep quadtrees of raster
// tiles held on data servers queue one item per missing node; a worker
// per server key sends up to two items of the key as one "qzr64" request,
// a second worker waits for the reply, hands each element to the
// requester's insertion and marks the new nodes' areas dirty in the
// frames that show the resource. Items for resources no frame shows, or
// drawn past, are dropped; replies for hidden resources are given up
// after the requester's time-out, which doubles with each give-up and
// shrinks by a second with each reply while the resource is shown.
#pragma once

#include "runtime/queues/queue.h"
#include "runtime/scheduler/lock.h"
#include "viewer/resource/entry/resource_entry.h"

#include <cstdint>

// Node flags.
constexpr std::uint32_t kTreeNodeFailed = 1;
constexpr std::uint32_t kTreeNodeLocked = 2;

// A node of a requester's tree (the fields this cache uses).
struct tree_node {
  std::int32_t level;  // the low six bits give the scale 2^level
  std::int32_t x, y, w, h;  // in the node's level units
  void* data;               // freed (free) when the request fails
  qn_sexp* error_reply;     // a reply to insert again instead of asking
  std::int32_t lock_count;
  std::uint32_t flags;
};

struct tree_requester;
// The request form of a node from its argument and pixel rectangle.
using tree_make_form = qn_sexp* (*)(tree_requester* requester, qn_sexp* arg, const std::int32_t rect[4]);
// Stores a node from one reply element.
using tree_insert = void (*)(tree_requester* requester, tree_node* node, qn_sexp* element, qn_sexp* arg);

struct tree_requester {
  std::int32_t max_level;
  resource_entry* resource;  // its target URL names the server; its pitch and draw counter are read
  std::int32_t timeout;      // seconds
  tree_make_form make_form;
  tree_insert insert;
  // The reply worker's waiting clock for this requester.
  std::uint32_t hidden_since;
  std::int32_t reset;
};

// Queued under the resource's server key.
struct tc_item {
  queue_node header;
  tc_item* next;
  tree_requester* requester;
  tree_node* node;
  qn_sexp* reply;  // on the first item of a batch
  qn_sexp* arg;
  std::int32_t spiral;
  std::int32_t min_level;
  void* buffer;
  l_char* key;
};

constexpr int kLockNumberTreeCache = 300;
constexpr std::int32_t kTreeMinTimeout = 5;
extern SEM* tc_lock;
extern SYS_QUEUE tc_queue1;
extern SYS_QUEUE tc_queue2;

void init_tree_cache();
// Queues the node's request (the node is locked until the item is freed).
void tc_request(tree_requester* requester, tree_node* node, qn_sexp* arg, std::int32_t min_level);
// Frees a chain of items: bits 1 frees the nodes' data; bits go into the
// nodes' flags; the nodes are unlocked.
void free_tc_t(tc_item* items, std::uint32_t bits);
void _free_tc_t(tc_item* items, std::uint32_t bits);
// Marks the areas of the items from `from` up to `to` dirty; `to`.
tc_item* tc_dirty_insert(tc_item* from, tc_item* to);

// What the workers ask of the program, replaceable by tests.
struct tc_hooks {
  bool (*shown)(resource_entry* resource);
  qn_sexp* (*send)(int session, resource_entry* resource, qn_sexp* forms);
  void (*dirty)(resource_entry* resource, const float rect[4]);
  std::uint32_t (*now)();
};
extern tc_hooks tc_env;

struct tc_counts {
  std::int32_t requests;  // sent
  std::int32_t forms;     // node forms sent
  std::int32_t dropped;   // items freed unsent
  std::int32_t inserted;
  std::int32_t failed_nodes;
  std::int32_t aborted;
};
extern tc_counts tc_count;
