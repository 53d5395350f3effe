#include "store/rcache/rs_files.h"

#include "store/control/cache_folder.h"
#include "store/rcache/rs_format.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The directory and the four-character name of the id's base path.
bool split_base(std::uint32_t id, std::string* directory, std::string* name) {
  const std::string base = get_filepath_from_file_id(id, "");
  if (base.empty()) return false;
  const std::size_t slash = base.rfind('/');
  *directory = base.substr(0, slash);
  *name = base.substr(slash + 1);
  return true;
}

// Names in the directory that belong to the base name: the name itself or
// the name followed by a suffix ('.').
std::vector<std::string> files_of(const std::string& directory, const std::string& name) {
  std::vector<std::string> found;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const char* file = entry->d_name;
    if (file[0] == '.') continue;
    if (std::strncmp(file, name.c_str(), name.size()) != 0) continue;
    const char after = file[name.size()];
    if (after == '\0' || after == '.') found.emplace_back(file);
  }
  ::closedir(dir);
  return found;
}

// "f" and three digits, alone or followed by a suffix: the names of the
// per-resource tree's directories and files.
bool is_tree_name(const char* name) {
  if (name[0] != 'f') return false;
  for (int at = 1; at <= 3; ++at)
    if (name[at] < '0' || name[at] > '9') return false;
  return name[4] == '\0' || name[4] == '.';
}

// Removes the tree's files found `levels` directory levels below the
// directory (0: in it).
int delete_tree(const std::string& directory, int levels) {
  int removed = 0;
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (is_tree_name(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (levels > 0) removed += delete_tree(path, levels - 1);
    } else if (levels == 0 && ::unlink(path.c_str()) == 0) {
      ++removed;
    }
  }
  return removed;
}

// Removes the tree's directories that are empty, deepest first.
void remove_empty_tree(const std::string& directory, int levels) {
  if (levels == 0) return;
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (is_tree_name(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    remove_empty_tree(path, levels - 1);
    ::rmdir(path.c_str());
  }
}

// A file was written since the last sync_written_files.
bool files_unsynced = false;
int syncs_made = 0;

bool write_all(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t wrote = ::write(fd, bytes, count);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// The cache folder kept open, so that a look-up's open walks only the
// names below it: a held descriptor and the folder text it was opened for.
int g_folder_fd = -1;
std::string g_folder_fd_path;

int folder_descriptor(const std::string& folder) {
  if (g_folder_fd >= 0 && g_folder_fd_path == folder) return g_folder_fd;
  if (g_folder_fd >= 0) ::close(g_folder_fd);
  g_folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_folder_fd_path = g_folder_fd >= 0 ? folder : std::string();
  return g_folder_fd;
}

// Opens a file for reading, below the held cache folder when it lies
// there. A folder removed and made again under the same name leaves the
// held descriptor on the old one: a name missing there is tried once more
// by its whole path, and the folder is opened anew when that finds it.
int open_for_reading(const std::string& path) {
  const std::string folder = get_rcache_dir_path();
  if (!folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) {
    const int dir = folder_descriptor(folder);
    if (dir >= 0) {
      const int fd = ::openat(dir, path.c_str() + folder.size(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 || errno != ENOENT) return fd;
      const int again = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (again >= 0) {
        ::close(g_folder_fd);
        g_folder_fd = -1;
      }
      return again;
    }
  }
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

std::string get_filepath_from_file_id(std::uint32_t id, const char* suffix) {
  const std::string folder = get_rcache_dir_path();
  if (folder.empty()) return {};
  return folder + rs_file_stem(id) + suffix;
}

int rs_exist_check(std::uint32_t id) {
  std::string directory, name;
  if (!split_base(id, &directory, &name)) return -1;
  return files_of(directory, name).empty() ? -1 : 0;
}

int delete_rs_files(std::uint32_t id) {
  std::string directory, name;
  if (!split_base(id, &directory, &name)) return 0;
  int removed = 0;
  for (const std::string& file : files_of(directory, name))
    if (::unlink((directory + "/" + file).c_str()) == 0) ++removed;
  // rmdir fails on a directory that still holds files, which ends the walk.
  const std::string folder = get_rcache_dir_path();
  std::string dir = directory;
  while (dir.size() + 1 > folder.size() && dir + "/" != folder && ::rmdir(dir.c_str()) == 0)
    dir = dir.substr(0, dir.rfind('/'));
  return removed;
}

int rs_delete_all_files_counted() {
  std::string folder = get_rcache_dir_path();
  if (folder.empty()) return 0;
  if (folder.back() == '/') folder.pop_back();
  int removed = 0;
  std::vector<std::string> tops;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (is_tree_name(entry->d_name)) tops.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  // Below each top directory two more, then the files; rmdir fails
  // harmlessly on a directory that still holds something foreign.
  for (const std::string& top : tops) removed += delete_tree(folder + "/" + top, 2);
  remove_empty_tree(folder, 3);
  return removed;
}

int write_file_atomic(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The folders above a file are made only when a write finds them
  // missing, never for a look-up.
  if (fd < 0 && errno == ENOENT) {
    mk_path(path, false);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  if (fd < 0) return -1;
  files_unsynced = true;
  bool ok = write_all(fd, bytes.data(), bytes.size());
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return 0;
  ::unlink(temporary.c_str());
  return -1;
}

int sync_written_files() {
  if (!files_unsynced) return 0;
  files_unsynced = false;
  const std::string folder = get_rcache_dir_path();
  if (folder.empty()) return 0;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  ++syncs_made;
  const int synced = ::syncfs(fd);
  ::close(fd);
  return synced == 0 ? 0 : -1;
}

int rs_file_syncs() { return syncs_made; }

std::optional<std::string> read_file_of_length(const std::string& path, std::uint32_t length) {
  const int fd = open_for_reading(path);
  if (fd < 0) return std::nullopt;
  // One byte more than the sum's length tells a longer file; a read that
  // gives less than asked has met the end of a regular file, so no further
  // read is made to see the end (a short read that had not would give too
  // few bytes, which the sum turns into a miss).
  const std::size_t want = static_cast<std::size_t>(length) + 1;
  std::string bytes(want, '\0');
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, bytes.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
    if (n == 0 || got < want) break;
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

std::optional<std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}
