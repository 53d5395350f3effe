// Removal by flags. The tree walk works on directory descriptors opened
// with O_NOFOLLOW, and looks at every entry with lstat semantics: a
// symbolic link is unlinked as the link it is, so a link to a directory
// outside the tree leaves that directory and its files alone, and a
// directory swapped for a link during the walk is not entered.
#include "builtins/file/file_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Opens a directory below `parent` without following a link; -1 otherwise.
int open_directory_at(int parent, const char* name) {
  return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool is_directory_at(int parent, const char* name) {
  struct stat st {};
  return fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Removes everything below the open directory, then nothing else; the
// last system result.
int remove_contents(int directory) {
  DIR* listing = fdopendir(dup(directory));
  if (listing == nullptr) return -1;
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(listing);
  int result = 0;
  for (const std::string& name : names) {
    if (is_directory_at(directory, name.c_str())) {
      int child = open_directory_at(directory, name.c_str());
      if (child < 0) {
        result = -1;
        continue;
      }
      remove_contents(child);
      close(child);
      result = unlinkat(directory, name.c_str(), AT_REMOVEDIR);
    } else {
      result = unlinkat(directory, name.c_str(), 0);
    }
  }
  return result;
}

bool is_directory(const char* path) {
  struct stat st {};
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_empty_directory(const char* path) {
  DIR* listing = opendir(path);
  if (listing == nullptr) return false;
  bool empty = true;
  while (dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(listing);
  return empty;
}

}  // namespace

int unlink_p(const char* path) {
  std::string name(path);
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  return unlink(name.c_str());
}

int u_rm(const char* path, int flags) {
  if ((flags & kRmRecursive) != 0) {
    if (!is_directory(path)) return unlink_p(path);
    int directory = open_directory_at(AT_FDCWD, path);
    if (directory < 0) return 0;
    remove_contents(directory);
    close(directory);
    return rmdir(path);
  }
  int result = 0;
  if ((flags & kRmFile) != 0 && !is_directory(path)) result = unlink_p(path);
  if ((flags & kRmEmptyDir) != 0 && is_directory(path) && is_empty_directory(path)) result = rmdir(path);
  return result;
}
