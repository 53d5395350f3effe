// Empty directories removed upward, as the cache does after dropping a
// file: a directory holding only names that begin with "." counts as
// empty, and the root folder of `keep` characters is never removed.
#include "builtins/file/file_status.h"

#include <dirent.h>
#include <unistd.h>

namespace {

// True when the directory opens and holds no name without a leading ".".
bool only_hidden(const std::string& path) {
  DIR* listing = opendir(path.c_str());
  if (listing == nullptr) return false;
  bool empty = true;
  while (dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') {
      empty = false;
      break;
    }
  }
  closedir(listing);
  return empty;
}

}  // namespace

void clean_empty_dir(const std::string& start, std::size_t keep) {
  std::string path = start;
  while (path.size() > keep && only_hidden(path)) {
    rmdir(path.c_str());
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    path.resize(slash);
  }
}
