// The key-value stores the store benchmark runs side by side: each takes
// the same keys in the same orders, every operation on its own (one
// transaction each where the store has them), none syncing to the disk.
#pragma once

#include <memory>
#include <string>

namespace store_bench {

class kv_store {
 public:
  virtual ~kv_store() = default;
  virtual const char* name() const = 0;
  // Adds the key with a 4-byte value; false when it was there.
  virtual bool insert(const std::string& key, unsigned value) = 0;
  virtual bool lookup(const std::string& key, unsigned* value) = 0;
  virtual bool remove(const std::string& key) = 0;
  // Ends the run: everything reaches the file (no sync).
  virtual void close() = 0;
};

std::unique_ptr<kv_store> open_sqlite(const std::string& directory);
std::unique_ptr<kv_store> open_lmdb(const std::string& directory);
std::unique_ptr<kv_store> open_gdbm(const std::string& directory);
std::unique_ptr<kv_store> open_bdb(const std::string& directory);

}  // namespace store_bench
