// A checker for store files of both kinds that reads the file on its own
// (never through the store), so that it can judge any file, even one cut or
// scribbled over, without stopping the program: it walks every record from
// offset 0, follows the free list and every tree from its root, and either
// finds the file sound or names the first damage it met.
//
// Checked: every record lies inside the file with a length its header can
// hold; the free list is chained in descending order through free-block
// records, none ends the file, no two touch that one block could describe;
// every tree link leads to a node record, each node is reached once, keys
// are in search order (and so unique), and every level is its subtree's
// height.
#pragma once

#include <cstdint>
#include <string>

enum class store_kind { pdb32, pdb64 };

struct store_check_result {
  bool ok = false;
  std::string damage;  // the first damage found, empty when ok
  store_kind kind = store_kind::pdb32;
  std::uint64_t file_size = 0;
  std::uint64_t records = 0;
  std::uint64_t free_blocks = 0;
  std::uint64_t free_bytes = 0;
  std::uint64_t trees = 0;
  std::uint64_t nodes = 0;
  std::uint64_t unreachable_nodes = 0;  // node records no tree reaches
  std::uint64_t max_depth = 0;
};

// Compares two keys in host order (-1, 0, 1). Keys handed to it always have
// four zero bytes behind them, so a string compare stops inside them.
using store_check_compare = int (*)(const unsigned char* a, std::uint64_t a_length, const unsigned char* b,
                                    std::uint64_t b_length);
// Converts a key from file order to host order in place.
using store_check_convert = void (*)(unsigned char* key, std::uint64_t length);

struct store_check_keys {
  store_check_convert convert;
  store_check_compare compare;
};
// The string keys of the trees: a payload word, then zero-terminated 32-bit
// character codes.
store_check_keys store_check_string_keys();

// Checks the file at the path (its kind taken from its version text).
store_check_result check_store_file(const char* path, store_check_keys keys = store_check_string_keys());
// Checks a file image in memory.
store_check_result check_store_image(const unsigned char* bytes, std::uint64_t size,
                                     store_check_keys keys = store_check_string_keys());
// One line: "ok ..." with the counts, or "damaged: ...".
std::string describe(const store_check_result& result);
