/*
 * Cuts patterns and request paths into segments at each "/" and decides whether a pattern covers a
 * path. pattern_matches hands the segment lists to match_from, which walks them in step and
 * branches only at "**", while segment_matches settles one pair of segments character by
 * character. Nothing here keeps state.
 */
#include "host/httpd/doc_pattern.h"

std::vector<std::string> split_path_segments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t at = !path.empty() && path[0] == '/' ? 1 : 0;
  for (;;) {
    std::size_t slash = path.find('/', at);
    out.push_back(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return out;
}

std::vector<std::string> request_path_segments(const std::string& path) {
  std::size_t question = path.find('?');
  if (question == std::string::npos) return split_path_segments(path);
  std::vector<std::string> out = split_path_segments(path.substr(0, question));
  // The split gives at least one segment even for an empty path, so back() is valid here.
  out.back() += path.substr(question);
  return out;
}

std::optional<std::vector<std::string>> pattern_segments(const std::string& pattern) {
  std::vector<std::string> segments = split_path_segments(pattern);
  if (segments.size() > kMaxPatternSegments) return std::nullopt;
  for (const std::string& s : segments)
    if (s.size() > kMaxSegmentLength) return std::nullopt;
  return segments;
}

// On a mismatch the last star takes one more character and matching resumes after it. With "*b"
// and "abab" the star first takes "a", then grows to "aba" before the final "b" fits.
bool segment_matches(const std::string& pattern, const std::string& segment) {
  // Iterative star matching with one back-track point; a star takes at
  // least one character.
  std::size_t p = 0, s = 0, star = std::string::npos, resume = 0;
  while (s < segment.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = ++s;  // the star's first character
    } else if (p < pattern.size() && pattern[p] == segment[s]) {
      ++p, ++s;
    } else if (star != std::string::npos) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  // Leftover pattern means no match: "page*" against "page" ends with the star unused.
  return p == pattern.size();
}

namespace {

bool match_from(const std::vector<std::string>& pattern, std::size_t pi, const std::vector<std::string>& path,
                std::size_t si) {
  if (pi == pattern.size()) return si == path.size();
  if (pattern[pi] == "**") {
    // Starting at 1 keeps "**" from matching nothing; the shortest run is tried first and
    // lengthened until the remaining pattern fits.
    for (std::size_t take = 1; si + take <= path.size(); ++take)
      if (match_from(pattern, pi + 1, path, si + take)) return true;
    return false;
  }
  if (si == path.size() || !segment_matches(pattern[pi], path[si])) return false;
  return match_from(pattern, pi + 1, path, si + 1);
}

}  // namespace

bool pattern_matches(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
  std::vector<std::string> head(path.begin(), path.begin() + std::min(path.size(), kMaxPatternSegments));
  return match_from(pattern, 0, head, 0);
}
