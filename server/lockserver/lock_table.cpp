/*
 * Decides which held locks block a request, comparing names by prefix, and removes single locks by
 * exact name and connection.
 */
#include "server/lockserver/lock_table.h"

// Compares over the shorter length: "a/b" and "a/bc" overlap, "a/b" and "a/c" do not.
bool lock_names_overlap(const std::string& a, const std::string& b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  return a.compare(0, n, b, 0, n) == 0;
}

std::vector<held_lock> lock_table::conflicts(const held_lock& request) const {
  std::vector<held_lock> out;
  for (const held_lock& held : held_) {
    // Address and process id together identify a process, even across several connections.
    if (held.peer == request.peer && held.process == request.process) continue;
    if (!held.write && !request.write) continue;
    if (lock_names_overlap(held.name, request.name)) out.push_back(held);
  }
  return out;
}

bool lock_table::release(const std::string& name, std::uint32_t connection) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->name == name && it->connection == connection) {
      held_.erase(it);
      return true;
    }
  }
  return false;
}
