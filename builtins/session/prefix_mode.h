// The host's prefix-mode table, which says how files under a URL prefix
// are reached (the roots searched and the lock), and the agent name the
// host's file access goes by.
#pragma once

#include <string>
#include <vector>

struct prefix_mode_entry {
  std::string prefix, key, value;
  int mode;  // bits 0-1 the roots, bits 2-3 the lock
  std::string text;
};

// Adds the entry, or updates the one with the same prefix, key and text.
void insert_getfile(const prefix_mode_entry& entry);
// The entries with the prefix, oldest first.
std::vector<prefix_mode_entry> prefix_mode_entries(const std::string& prefix);
const std::string& this_agent_name();
