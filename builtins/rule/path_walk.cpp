// The rule's walk: breadth first from the working directory, pass by pass.
// A path that matches in full is copied into the result; a directory that
// could hold matches (prefix match) is listed in the next pass. Every pass
// puts what it adds in front of what it added before. A symbolic link is
// taken as what it points at, but a link to a directory is never listed,
// so link loops and links out of the tree lead nowhere.
#include "builtins/rule/path_pattern.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

namespace {

struct walk_entry {
  path_pattern path;
  bool accepted_copy = false;
  bool link = false;
};

// The entries of the directory as paths one element longer.
void trace_path(const walk_entry& directory, const std::vector<path_pattern>& patterns,
                std::deque<walk_entry>* added) {
  std::string name = make_name(directory.path);
  std::string open_name = name.empty() ? "." : name;
  DIR* listing = opendir(open_name.c_str());
  if (listing == nullptr) {
    std::fprintf(stderr, "cannot open the dir \"%s\"\n", open_name.c_str());
    return;
  }
  while (dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    std::string child = name.empty() ? std::string(entry->d_name) : name + "/" + entry->d_name;
    struct stat st {};
    if (stat(child.c_str(), &st) != 0) {
      std::fprintf(stderr, "\"%s\" %s\n", child.c_str(), std::strerror(errno));
      continue;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    struct stat own {};
    bool link = lstat(child.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    walk_entry next{directory.path, false, link};
    next.path.kind = pattern_kind::found;
    next.path.elements.push_back({S_ISDIR(st.st_mode) ? element_type::directory : element_type::file, entry->d_name});
    if (compare_path(next.path, patterns, match_mode::prefix) == 1) added->push_front(std::move(next));
  }
  closedir(listing);
}

}  // namespace

std::vector<path_pattern> filter_path(const std::vector<path_pattern>& patterns) {
  std::deque<walk_entry> current{walk_entry{}};  // the working directory itself
  while (true) {
    std::deque<walk_entry> next;
    bool added = false;
    for (const walk_entry& entry : current) {
      if (compare_path(entry.path, patterns, match_mode::full) == 1) {
        walk_entry copy = entry;
        copy.accepted_copy = true;
        next.push_front(std::move(copy));
      }
      bool is_file = !entry.path.elements.empty() && entry.path.elements.back().type == element_type::file;
      if (is_file || entry.accepted_copy || entry.link) continue;
      std::size_t before = next.size();
      trace_path(entry, patterns, &next);
      if (next.size() != before) added = true;
    }
    if (!added) {
      std::vector<path_pattern> result;
      for (walk_entry& entry : next)
        if (entry.accepted_copy) result.push_back(std::move(entry.path));
      return result;
    }
    current = std::move(next);
  }
}
