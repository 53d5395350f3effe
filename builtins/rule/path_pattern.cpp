/*
 * Cuts path text into typed elements and tests a path against patterns by recursive backtracking,
 * across whole elements and across the characters of one name. compare_path tries its patterns in
 * order through match_pattern, which starts match_from at the first element of both lists.
 * match_from settles single names with star_match, by way of compare_dir.
 */
#include "builtins/rule/path_pattern.h"

namespace {

bool is_double_star(const path_element& element) { return element.name == "**"; }

bool star_match(const std::string& name, std::size_t n, const std::string& pattern, std::size_t p) {
  if (p == pattern.size()) return n == name.size();
  if (pattern[p] == '*') {
    // The run starts at 1, so "a*" matches "ab" but not "a".
    for (std::size_t run = 1; n + run <= name.size(); ++run)
      if (star_match(name, n + run, pattern, p + 1)) return true;
    return false;
  }
  return n < name.size() && name[n] == pattern[p] && star_match(name, n + 1, pattern, p + 1);
}

// Tries every span of each "**" (1 up to what is left of the path), the
// backtracking form of counting the spans up one combination at a time.
bool match_from(const path_pattern& path, std::size_t e, const path_pattern& pattern, std::size_t p,
                match_mode mode) {
  std::size_t path_count = path.elements.size();
  std::size_t pattern_count = pattern.elements.size();
  // A path that ends first passes only in prefix mode: "a/" against "a/b" matches as a prefix, not
  // in full. A path with elements left over fails in both modes.
  if (p == pattern_count || e == path_count)
    return e == path_count && (mode == match_mode::prefix || p == pattern_count);
  const path_element& element = pattern.elements[p];
  if (is_double_star(element) && element.type != element_type::file) {
    for (std::size_t span = 1; e + span <= path_count; ++span) {
      const path_element& covered = path.elements[e + span - 1];
      // Longer spans would cover this same non-directory element, so none of them could match
      // either.
      if (element.type == element_type::directory && covered.type != element_type::directory) return false;
      if (match_from(path, e + span, pattern, p + 1, mode)) return true;
    }
    return false;
  }
  const path_element& found = path.elements[e];
  if (found.type != element.type || !compare_dir(found.name, element.name)) return false;
  return match_from(path, e + 1, pattern, p + 1, mode);
}

}  // namespace

path_pattern parse_path(const std::string& text, pattern_kind kind) {
  path_pattern pattern;
  pattern.kind = kind;
  std::size_t at = 0;
  bool first = true;
  while (at <= text.size()) {
    std::size_t slash = text.find('/', at);
    if (slash == std::string::npos) {
      std::string last = text.substr(at);
      // The empty piece after a final "/" is dropped, so "a/" is one directory element; empty text
      // still gives one file element with an empty name.
      if (!last.empty() || at == 0)
        pattern.elements.push_back({last == "**" ? element_type::rest : element_type::file, last});
      break;
    }
    std::string name(text, at, slash - at);
    // A leading "/" leaves an empty first segment, kept as the folder "$".
    if (first && name.empty()) name.push_back('$');
    pattern.elements.push_back({element_type::directory, name});
    first = false;
    at = slash + 1;
  }
  return pattern;
}

// Not an exact inverse of parse_path: "a/" comes back as "a", and "/a" as "$/a".
std::string make_name(const path_pattern& path) {
  std::string name;
  for (std::size_t i = 0; i < path.elements.size(); ++i) {
    if (i > 0) name.push_back('/');
    name.append(path.elements[i].name);
  }
  return name;
}

bool compare_dir(const std::string& name, const std::string& pattern) { return star_match(name, 0, pattern, 0); }

bool match_pattern(const path_pattern& path, const path_pattern& pattern, match_mode mode) {
  return match_from(path, 0, pattern, 0, mode);
}

int compare_path(const path_pattern& path, const std::vector<path_pattern>& patterns, match_mode mode) {
  for (const path_pattern& pattern : patterns)
    if (match_pattern(path, pattern, mode)) return pattern.kind == pattern_kind::accept ? 1 : 0;
  return 0;
}
