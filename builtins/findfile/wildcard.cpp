/*
 * Does the text work of a file search, on strings alone and without touching the file system.
 * Callers resolve a pattern with get_absolute_path, cut it with get_wildcard_list, and test
 * directory entries against each wildcard part with match_check; get_relative_path then takes the
 * directory off the results. The condition words are parsed separately into bits that select
 * kinds, existence and age.
 */
#include "builtins/findfile/wildcard.h"

#include <cstring>

int get_condition(const std::string& words) {
  struct word_bits {
    const char* word;
    int bits;
  };
  static const word_bits kWords[] = {
      {"file", kFindFiles},    {"dir", kFindDirs},     {"exist", kFindExist},       {"notexist", kFindNotExist},
      {"DCexist", 0x0C},       {"touch", kFindTouch},  {"notouch", kFindNoTouch},   {"DCtimestamp", 0x30},
  };
  int bits = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = words.find(',', start);
    std::string word = words.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int found = -1;
    for (const word_bits& each : kWords)
      if (word == each.word) found = each.bits;
    // A trailing or doubled comma leaves an empty word, which matches no entry and fails the whole
    // text.
    if (found < 0) return -1;
    bits |= found;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // An unmentioned pair means no restriction: "dir,notexist" gives 0x02 | 0x08 = 0x0A, and the
  // last line makes it 0x3A.
  if ((bits & 0x03) == 0) bits |= 0x03;
  if ((bits & 0x0C) == 0) bits |= 0x0C;
  if ((bits & 0x30) == 0) bits |= 0x30;
  return bits;
}

std::vector<wildcard_part> get_wildcard_list(const std::string& pattern) {
  std::vector<wildcard_part> parts;
  std::size_t at = 0;
  while (at < pattern.size()) {
    std::size_t star = pattern.find('*', at);
    if (star == std::string::npos) {
      parts.push_back({false, pattern.substr(at)});
      break;
    }
    std::size_t slash = pattern.rfind('/', star);
    std::size_t component = at;
    if (slash != std::string::npos && slash >= at) {
      // The text before the last "/" ahead of the star is literal; a
      // leading "/" with nothing before it stays with the component.
      if (slash > at) {
        parts.push_back({false, pattern.substr(at, slash - at)});
        component = slash + 1;
      }
    }
    std::size_t end = pattern.find('/', star);
    parts.push_back({true, pattern.substr(component, end == std::string::npos ? std::string::npos : end - component)});
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return parts;
}

bool match_check(const std::string& name, const std::string& pattern) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : pattern) {
    if (c == '*') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  if (pieces.empty()) return true;  // stars only
  bool anchored_start = pattern.front() != '*';
  bool anchored_end = pattern.back() != '*';
  std::size_t at = 0;
  std::size_t first = 0;
  std::size_t last = pieces.size();
  if (anchored_start) {
    if (name.compare(0, pieces[0].size(), pieces[0]) != 0) return false;
    at = pieces[0].size();
    first = 1;
  }
  std::size_t end_limit = name.size();
  if (anchored_end && last > first) {
    const std::string& tail = pieces.back();
    if (name.size() < tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
    end_limit = name.size() - tail.size();
    last -= 1;
  } else if (anchored_end && anchored_start && pieces.size() == 1) {
    return name == pieces[0];
  }
  // Start and end pieces may not share characters: "ab*bc" on "abc" has 2 > 1 here and fails.
  if (at > end_limit) return false;
  for (std::size_t i = first; i < last; ++i) {
    // Taking the leftmost match leaves the most room for later pieces, so no backtracking is
    // needed.
    std::size_t found = name.find(pieces[i], at);
    if (found == std::string::npos || found + pieces[i].size() > end_limit) return false;
    at = found + pieces[i].size();
  }
  return true;
}

std::string get_absolute_path(const std::string& script_dir, const std::string& path) {
  std::string joined = path;
  // The directory is put in front as it is, so a non-empty one must end in "/": "/w/" and
  // "../a/./b" give "/a/b".
  if (joined.empty() || joined[0] != '/') joined.insert(0, script_dir);
  bool absolute = !joined.empty() && joined[0] == '/';
  std::vector<std::string> kept;
  std::size_t at = 0;
  while (at <= joined.size()) {
    std::size_t slash = joined.find('/', at);
    std::string component = joined.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (component == "..") {
      // A ".." above the root of an absolute path is dropped, while a relative path keeps it, as
      // in "../x".
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(component);
    } else if (!component.empty() && component != ".") {
      kept.push_back(component);
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  std::string out;
  if (absolute) out.push_back('/');
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(kept[i]);
  }
  // A relative path that cancels out, such as "a/..", becomes "." rather than empty text.
  if (out.empty()) out.push_back('.');
  return out;
}

std::string get_relative_path(const std::string& script_dir, const std::string& path) {
  // The directory's closing "/" keeps "/w/" from matching "/work/a".
  if (!script_dir.empty() && path.compare(0, script_dir.size(), script_dir) == 0) return path.substr(script_dir.size());
  return path;
}
