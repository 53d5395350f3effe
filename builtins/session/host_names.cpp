/*
 * Splits the text into names in one pass over its bytes; null text yields an empty list.
 */
#include "builtins/session/host_names.h"

#include "runtime/charcode/code_manager.h"

#include <cstring>

std::vector<std::string> host_names(const l_char* text) {
  std::vector<std::string> names;
  std::string name;
  for (const char* c = text != nullptr ? n_string(std_cm, text) : "";; ++c) {
    if (*c == 0 || std::strchr(" \t\r\n,", *c) != nullptr) {
      // Adjacent separators, as in "a, b", add no empty name.
      if (!name.empty()) names.push_back(name);
      name.clear();
      if (*c == 0) return names;
      continue;
    }
    name.push_back(*c);
  }
}
