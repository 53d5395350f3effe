// The in-memory records of the file-resident AVL trees, shared by the trees
// of the 32-bit and of the 64-bit store (each with its own traits: position
// width, record layout and file calls).
#pragma once

#include "runtime/util/avl.h"

#include <cstddef>
#include <cstdint>

template <class Traits>
struct basic_favt;

// One link to a tree record: the referenced record's position (0 for none)
// and, while it is loaded, the record itself.
template <class Traits>
struct basic_favt_ptr {
  basic_favt<Traits>* node;         // null while not loaded
  typename Traits::position_type position;
  std::uint16_t type;               // of the referenced record: 258
  std::uint16_t flags;              // kFavtChanged: the holder must be written
};

inline constexpr std::uint32_t kFavtChanged = 1;
inline constexpr std::uint32_t kFavtLocked = 2;
// A node's level changed and nothing else of its own: its record must be
// written, but its key on file is still what it holds. (Changed, set by
// the tree for a new node and by users who change a key, means the whole
// record must be written.)
inline constexpr std::uint32_t kFavtLevelChanged = 4;
// How many tree records of all open files stay loaded at most.
inline constexpr int kFavtCacheLimit = 100;
// For the tests: every trim of the cache also walks the whole ring for its
// victim and stops with a report when the shorter walk chose another.
inline bool favt_check_victims = false;

// One loaded root or node. The fields a trim of the cache tests for each
// record it passes (the ring link it walks, the flags, the type and a
// node's two links) come first, in the record's first cache line.
template <class Traits>
struct alignas(64) basic_favt {
  using position_type = typename Traits::position_type;
  using length_type = typename Traits::length_type;
  using key_convert = typename Traits::key_convert;

  // The cache ring, most recently used at the front.
  basic_favt* next;
  basic_favt* prev;
  std::uint32_t flags;      // kFavtChanged, kFavtLocked
  std::uint16_t type;       // 257 root, 258 node

  // A node's links.
  basic_favt_ptr<Traits> small;
  basic_favt_ptr<Traits> large;
  // When it last came to the ring's front: the ring runs from the least
  // recently used record to the front in increasing stamps.
  std::uint64_t stamp;

  typename Traits::store_type* db;
  position_type position;
  std::size_t rest_slot;    // the index of its entry in the table of records in memory

  // A root's fields.
  std::uint32_t kind;
  basic_favt_ptr<Traits> top;
  avt_node index;                 // entry in the root index
  struct {
    typename Traits::store_type* db;
    position_type position;
  } index_key;

  // Both: the key conversion of the tree (a node keeps its root's, so that
  // it can be written back after its root has left memory).
  key_convert convert;

  // A node's other fields.
  basic_favt_ptr<Traits>* back;   // the link that references this node
  basic_favt* root;
  std::int32_t level;
  length_type key_length;
  unsigned char* key;             // host order
};
