// File-resident AVL trees in a 64-bit store file: the twin of the 32-bit
// trees (favt.h) with 64-bit positions and key lengths, a user word passed
// through to every compare, and their own process-wide cache of 100
// records. There is no ordered visit.
//
// Record formats (big-endian):
//
// Root, type 257, logical length 28, physical length 16 (short header):
//   offset size field
//   0      2    type 257
//   2      2    physical length 16
//   4      4    tree kind word
//   8      8    position of the top node; 0 for an empty tree
//
// Node, type 258, logical length 36 + key length, behind the physical
// header its length needs (h is 4, 8 or 12 bytes):
//   0      h    physical header
//   h      8    position of the smaller-side child; 0 for none
//   h+8    8    position of the larger-side child; 0 for none
//   h+16   4    level, 1 for a leaf
//   h+20   ..   key, in file order as the tree's key conversion makes it
#pragma once

#include "store/pdb64/pdb64.h"
#include "store/tree/favt_types.h"

#include <cstdint>

using favt64_key_convert = void (*)(void* key, std::uint64_t length);
// compare(node's key, sought key, user word): -1, 0 or 1 as for the 32-bit
// trees.
using favt64_compare = int (*)(const void* node_key, const void* key, void* user);

struct favt64_traits {
  using position_type = std::uint64_t;
  using length_type = std::uint64_t;
  using store_type = pdb64;
  using key_convert = favt64_key_convert;

  // Offsets in the logical form of a record (16-byte logical header first).
  static constexpr std::uint64_t kRootLength = 28;
  static constexpr length_type kNodeFixed = 36;
  static constexpr length_type kMaxKey = 0x7fff0000 - kNodeFixed;
  static constexpr unsigned kRootKind = 16, kRootTop = 20;
  static constexpr unsigned kNodeSmall = 16, kNodeLarge = 24, kNodeLevel = 32;
  static constexpr const char* kIndexTwice = "insert_favt64_tree";

  static basic_favt<favt64_traits>* ring;
  static int count;
  static avt_node* index;

  static position_type alloc(pdb64* db, std::uint16_t type, std::uint64_t length);
  static void free_room(pdb64* db, position_type position);
  static std::uint64_t file_size(pdb64* db);
  static bool read_record(pdb64* db, position_type position, unsigned char** record, std::uint64_t* length);
  static std::uint16_t record_type(const unsigned char* record);
  static std::uint32_t get32(const unsigned char* field);
  static position_type get_position(const unsigned char* field);
  static std::uint64_t file_length(const basic_favt<favt64_traits>* record);
  // With the key or only the fields before it.
  static void encode(const basic_favt<favt64_traits>* record, unsigned char* out, bool with_key);
  // Copies a key and converts the copy (a null conversion copies only).
  static void copy_key(unsigned char* out, const unsigned char* key, length_type length, key_convert convert);
  static void write_bytes(pdb64* db, position_type position, const unsigned char* bytes, std::uint64_t count);
};

using favt64 = basic_favt<favt64_traits>;
using favt64_ptr = basic_favt_ptr<favt64_traits>;

void init_favt64();
favt64* favt64_alloc_root(pdb64* db, std::uint32_t kind, favt64_key_convert convert);
favt64* get_root64(int* error, pdb64* db, std::uint64_t position, favt64_key_convert convert);
favt64* root_node64(int* error, favt64* root);
favt64* small_node64(int* error, favt64* root, favt64* node);
favt64* large_node64(int* error, favt64* root, favt64* node);
favt64* favt64_alloc_node(favt64* root, const void* key, std::uint64_t key_length);
favt64* favt64_insert(int* error, favt64* root, favt64_ptr* pointer, favt64* node, favt64_compare compare,
                      void* user);
favt64* favt64_search(int* error, favt64* root, favt64* start, const void* key, favt64_compare compare, void* user);
favt64* favt64_delete(int* error, favt64* root, favt64_ptr* pointer, const void* key, favt64_compare compare,
                      void* user);
void favt64_free_node(favt64* node);
void favt64_lock(favt64* record);
void favt64_unlock(favt64* record);
void flush_favt64_cache(pdb64* db);
int favt64_cache_count();
