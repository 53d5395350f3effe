// Path patterns of rules: a pattern is cut at "/" into elements, each a
// directory element (followed by "/"), the last file element, or a final
// "**". A "*" in an element stands for a run of one or more characters;
// "**" stands for one or more whole components.
#pragma once

#include <string>
#include <vector>

enum class element_type { directory = 1, file = 2, rest = 3 };

struct path_element {
  element_type type;
  std::string name;
};

enum class pattern_kind { found = 0, ignore = 1, accept = 2 };

struct path_pattern {
  pattern_kind kind = pattern_kind::found;
  std::vector<path_element> elements;
};

path_pattern parse_path(const std::string& text, pattern_kind kind);
// The elements joined with "/".
std::string make_name(const path_pattern& path);

// Each "*" stands for one or more characters.
bool compare_dir(const std::string& name, const std::string& pattern);

enum class match_mode { prefix = 0, full = 1 };
// Whether the found path matches one pattern in the mode.
bool match_pattern(const path_pattern& path, const path_pattern& pattern, match_mode mode);
// The first pattern that matches decides: 1 for Accept, 0 for Ignore or
// when none matches.
int compare_path(const path_pattern& path, const std::vector<path_pattern>& patterns, match_mode mode);

// The paths below the working directory that the patterns accept, in the
// walk's order. Names beginning with "." are never entered or selected,
// and a symbolic link to a directory is never entered.
std::vector<path_pattern> filter_path(const std::vector<path_pattern>& patterns);
