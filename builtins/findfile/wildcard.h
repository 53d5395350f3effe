// The pieces of the wildcard path search: the condition word, the parts a
// pattern is cut into, the component match, and paths made absolute
// against the script directory and relative again.
#pragma once

#include <string>
#include <vector>

enum : int {
  kFindFiles = 0x01,
  kFindDirs = 0x02,
  kFindExist = 0x04,
  kFindNotExist = 0x08,
  kFindTouch = 0x10,
  kFindNoTouch = 0x20,
  kFindAll = 0x3F,
};

// The comma-separated condition words as bits, each empty pair of bits
// filled with both; -1 for an empty or unknown word.
int get_condition(const std::string& words);

struct wildcard_part {
  bool wildcard;     // one component holding "*"; otherwise literal text
  std::string text;  // literal parts may hold several components and "/"
};
std::vector<wildcard_part> get_wildcard_list(const std::string& pattern);

// A star stands for any run of characters, the empty run included.
bool match_check(const std::string& name, const std::string& pattern);

// A relative path put after the script directory, "." and ".." resolved.
std::string get_absolute_path(const std::string& script_dir, const std::string& path);
// The script directory taken off the front of the path when it begins so.
std::string get_relative_path(const std::string& script_dir, const std::string& path);
