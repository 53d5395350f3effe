// The lock server's table: named read and write locks held for client
// processes. Names of which one begins the other match each other; a
// write lock excludes every matching lock of another process, a read lock
// the matching write locks. The locks of one process never exclude each
// other: its tasks are kept apart by the client itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct held_lock {
  std::string name;
  bool write = false;
  std::uint32_t connection = 0;  // the session interpreter it came on
  std::uint32_t peer = 0;        // the client's address
  std::int32_t process = 0;      // the client's process id
  std::int32_t sequence = 0;     // its event number at the client, 0: none
};

class lock_table {
 public:
  // The held locks that keep the request from being granted.
  std::vector<held_lock> conflicts(const held_lock& request) const;
  void grant(const held_lock& lock) { held_.push_back(lock); }
  // Releases the connection's lock of that name; false when it holds none.
  bool release(const std::string& name, std::uint32_t connection);
  // Drops every lock of connections that `alive` says are gone; how many.
  template <typename Alive>
  int drop_dead(Alive alive) {
    int dropped = 0;
    for (auto it = held_.begin(); it != held_.end();) {
      if (!alive(it->connection)) {
        it = held_.erase(it);
        ++dropped;
      } else {
        ++it;
      }
    }
    return dropped;
  }
  std::size_t size() const { return held_.size(); }

 private:
  std::vector<held_lock> held_;
};

bool lock_names_overlap(const std::string& a, const std::string& b);
