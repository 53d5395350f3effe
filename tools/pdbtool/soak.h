// The store soak: random inserts, searches and deletes of URL-like keys in a
// file-resident tree, each key with a data record of its own, checked
// against an in-memory model; the file is closed, checked whole and
// reopened at a fixed interval. Shared by pdbtool and its short test.
#pragma once

#include "store/check/store_check.h"

#include <cstdint>
#include <string>

namespace pdbsoak {

struct options {
  std::string path;
  store_kind kind = store_kind::pdb32;
  long operations = 200000;
  unsigned seed = 1;
  long reopen_every = 1000;
  bool check_on_reopen = true;  // walk the whole file after each close
  bool quiet = true;
};

struct result {
  bool ok = false;
  std::string failure;  // what went wrong, empty when ok
  long inserts = 0;
  long duplicate_inserts = 0;
  long searches = 0;
  long hits = 0;
  long deletes = 0;
  long reopens = 0;
  long checks = 0;
  std::uint64_t live_keys = 0;
  std::uint64_t largest_file = 0;
  std::uint64_t max_depth = 0;
  store_check_result last_check;
};

result run(const options& o);

// The store side of the soak, one per store kind (soak_store32.cpp,
// soak_store64.cpp).
class store_session {
 public:
  virtual ~store_session() = default;
  // Opens the file (made anew when empty) with its tree.
  virtual bool open(const std::string& path) = 0;
  virtual void close() = 0;
  // Adds the key with a data record holding the value; false when the key
  // was there already (nothing then changes).
  virtual bool insert(const std::string& key, const std::string& value) = 0;
  // The value of the key, or false when absent.
  virtual bool search(const std::string& key, std::string* value) = 0;
  // Removes the key and its data record; false when absent.
  virtual bool remove(const std::string& key) = 0;
  // The largest value the store takes.
  virtual std::size_t largest_value() const = 0;
};
store_session* new_store32_session();
store_session* new_store64_session();

// A string key of the trees: payload word, then the text as 32-bit codes
// and a terminator.
std::string make_key(const std::string& text, std::uint32_t payload);
std::uint32_t key_payload(const unsigned char* key);

}  // namespace pdbsoak
