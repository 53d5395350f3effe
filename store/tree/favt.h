// File-resident AVL trees in a 32-bit store file: roots and nodes are store
// records, loaded one link at a time into a process-wide cache of 100
// records (shared by all open files) and written back on eviction, when a
// node is freed, or when the file is closed. Keys are byte strings whose
// layout, order and byte order belong to the tree's user, who gives the
// compare function to every operation and the key conversion to each tree.
//
// Record formats (big-endian, as every store record):
//
// Root, type 257, length 12:
//   offset size field
//   0      2    type 257
//   2      2    length 12
//   4      4    tree kind word, chosen by the user
//   8      4    position of the top node; 0 for an empty tree
//
// Node, type 258, length 16 + key length:
//   0      2    type 258
//   2      2    length
//   4      4    position of the smaller-side child; 0 for none
//   8      4    position of the larger-side child; 0 for none
//   12     4    level: height of the node's subtree, 1 for a leaf
//   16     ..   key, in file order as the tree's key conversion makes it
//
// Every key below a node's smaller side compares smaller than the node's,
// every key below its larger side larger; no two keys of a tree compare
// equal. The user keeps the root's position in a record of its own.
//
// No locks: the user serialises all tree operations of a file, and its
// close_filespace. A root or node pointer stays valid only until the next
// operation on any tree of the store; callers take the root with get_root
// at the start of every use.
#pragma once

#include "store/pdb32/pdb.h"
#include "store/tree/favt_types.h"

#include <cstdint>

// Converts a key in place between host and file order (both directions).
using favt_key_convert = void (*)(void* key, int length);
// compare(node's key, sought key): -1 when the node's key is smaller, 0
// when equal, 1 when larger; nothing else.
using favt_compare = int (*)(const void* node_key, const void* key);

struct favt32_traits {
  using position_type = std::uint32_t;
  using length_type = std::uint32_t;
  using store_type = pdb;
  using key_convert = favt_key_convert;

  static constexpr std::uint64_t kRootLength = 12;
  static constexpr length_type kNodeFixed = 16;
  static constexpr length_type kMaxKey = kPdbMaxRecord - kNodeFixed;
  static constexpr unsigned kRootKind = 4, kRootTop = 8;
  static constexpr unsigned kNodeSmall = 4, kNodeLarge = 8, kNodeLevel = 12;
  static constexpr const char* kIndexTwice = "insert_favt_tree";

  // The cache ring, its count and the index of loaded roots.
  static basic_favt<favt32_traits>* ring;
  static int count;
  static avt_node* index;

  static position_type alloc(pdb* db, std::uint16_t type, std::uint64_t length);
  static void free_room(pdb* db, position_type position);
  static std::uint64_t file_size(pdb* db);
  static bool read_record(pdb* db, position_type position, unsigned char** record, std::uint64_t* length);
  static std::uint16_t record_type(const unsigned char* record);
  static std::uint32_t get32(const unsigned char* field);
  static position_type get_position(const unsigned char* field);
  // A loaded record as the file holds it: its length there, and its bytes.
  static std::uint64_t file_length(const basic_favt<favt32_traits>* record);
  // With the key or only the fields before it.
  static void encode(const basic_favt<favt32_traits>* record, unsigned char* out, bool with_key);
  static void write_bytes(pdb* db, position_type position, const unsigned char* bytes, std::uint64_t count);
  // Copies a key and converts the copy (a null conversion copies only).
  static void copy_key(unsigned char* out, const unsigned char* key, length_type length, key_convert convert);
};

using favt = basic_favt<favt32_traits>;
using favt_ptr = basic_favt_ptr<favt32_traits>;

// Empties the cache and the root index (once, at start-up).
void init_favt();
// A new empty tree: its root record reserved in the file. Null when the
// file has no room left.
favt* favt_alloc_root(pdb* db, std::uint32_t kind, favt_key_convert convert);
// The root at a position, from the cache or loaded; a loaded root takes the
// given key conversion.
favt* get_root(int* error, pdb* db, std::uint32_t position, favt_key_convert convert);
// The top node, or null for an empty tree.
favt* root_node(int* error, favt* root);
favt* small_node(int* error, favt* root, favt* node);
favt* large_node(int* error, favt* root, favt* node);
// A new unlinked node with a copy of the key, its record reserved. Null
// when the record would pass 65,535 bytes or the file has no room left.
favt* favt_alloc_node(favt* root, const void* key, int key_length);
// Links the node below the pointer (normally &root->top); returns the node
// that holds the key afterwards: the new node, or the one that already held
// an equal key (the new node then stays unlinked).
favt* favt_insert(int* error, favt* root, favt_ptr* pointer, favt* node, favt_compare compare);
// The node with an equal key, searched from start (normally root_node), or
// null with *error -1.
favt* favt_search(int* error, favt* root, favt* start, const void* key, favt_compare compare);
// Unlinks and returns the node with an equal key, or null with *error -1.
// The node keeps its room until favt_free_node.
favt* favt_delete(int* error, favt* root, favt_ptr* pointer, const void* key, favt_compare compare);
// Writes an unlinked node back when changed, frees its room and memory.
void favt_free_node(favt* node);
// Visits the subtree in ascending key order; the first non-zero visit
// result stops the walk and is returned.
int favt_trace_from_small(int* error, favt* root, favt* start, int (*visit)(favt* node, void* user), void* user);
void favt_lock(favt* record);
void favt_unlock(favt* record);
// Writes back every changed record of the file and drops all of its
// records from memory (close_filespace calls it).
void flush_favt_cache(pdb* db);
// Records in the cache now (at most 100 after every operation).
int favt_cache_count();

// String keys: a 32-bit word of the user's own (no part of the order),
// then a zero-terminated string of 32-bit character codes.
int favt_cmp_string_1(const void* node_key, const void* key);
void favt_string_endian(void* key, int length);
// The same conversion into another place: `out` gets the key of `length`
// bytes converted, the key stays as it is.
void favt_string_endian_copy(void* out, const void* key, int length);
