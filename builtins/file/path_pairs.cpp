/*
 * Keeps one process-wide list of root and prefix pairs, unique by prefix, and scans it by root for
 * file paths and by prefix for URLs, the longest match winning.
 */
#include "builtins/file/path_pairs.h"

#include <vector>

namespace {

std::vector<path_pair>& pairs() {
  static std::vector<path_pair> list;
  return list;
}

bool begins_with(const std::string& text, const std::string& start) {
  return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

}  // namespace

void reg_list_pathpair(const std::string& root, const std::string& prefix) {
  for (path_pair& each : pairs()) {
    if (each.prefix == prefix) {
      each.root = root;
      return;
    }
  }
  pairs().push_back({root, prefix});
}

// The result points into the vector, so a later reg_list_pathpair that appends can invalidate it;
// use it before registering another pair.
const path_pair* get_pathpair(const std::string& path) {
  const path_pair* best = nullptr;
  for (const path_pair& each : pairs()) {
    if (!begins_with(path, each.root + "qndocs/") && !begins_with(path, each.root + "qnsys/")) continue;
    if (best == nullptr || each.root.size() > best->root.size()) best = &each;
  }
  return best;
}

const path_pair* pathpair_for_url(const std::string& path) {
  const path_pair* best = nullptr;
  for (const path_pair& each : pairs())
    if (begins_with(path, each.prefix) && (best == nullptr || each.prefix.size() > best->prefix.size())) best = &each;
  return best;
}
