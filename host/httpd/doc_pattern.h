// Path patterns of the local HTTP server's document table: a pattern is
// written like a path (/viewer/**/index.html); "**" stands for one or more
// whole segments, "*" inside a segment for one or more characters. Neither
// ever matches nothing: /a/** does not match /a, page* does not match page.
#pragma once

#include <optional>
#include <string>
#include <vector>

constexpr std::size_t kMaxPatternSegments = 32;
constexpr std::size_t kMaxSegmentLength = 255;

// One leading "/" skipped, the rest cut at every "/"; empty segments kept
// ("/" is one empty segment, a trailing "/" gives an empty last one).
std::vector<std::string> split_path_segments(const std::string& path);
// A request's path as the look-up sees it: split the same way up to the
// first "?"; the query, "/"s and all, stays on the last segment, so that
// /p* matches /p?a=x/y as it matches /p?a=x.
std::vector<std::string> request_path_segments(const std::string& path);

// The pattern's segments, or nothing when it has more than 32 segments or
// a segment longer than 255 characters.
std::optional<std::vector<std::string>> pattern_segments(const std::string& pattern);

// True when the pattern lies over all of the path's segments (only the
// path's first 32 segments take part).
bool pattern_matches(const std::vector<std::string>& pattern, const std::vector<std::string>& path);
bool segment_matches(const std::string& pattern, const std::string& segment);
