// The wildcard search over the file system (see path_search.cpp).
#pragma once

#include <string>
#include <vector>

struct find_request {
  std::string pattern;     // resolved
  bool with_target = false;
  std::string from;        // resolved; only with a target
  std::string to;          // resolved; only with a target
  bool with_prefix = false;
  std::string prefix;      // the new extension of target paths
  int condition = 0x3F;
};

// The paths that match and pass the condition, in the search's order.
std::vector<std::string> get_dir(const find_request& request);
