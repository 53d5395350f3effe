/*
 * Keeps the cache folder's text and the clock for the whole process; file names are the folder
 * text with the name appended, so the folder must be set first.
 */
#include "store/control/cache_folder.h"

#include "platform/clock.h"

#include <sys/stat.h>

namespace {

std::string g_folder;
rcache_clock_fn g_clock = nullptr;

}  // namespace

std::string join_rcache_dir(const char* base, const char* dir) {
  // Base "/var" and dir "c" give "/var/c/"; an empty base gives "/c/".
  std::string folder = base;
  if (folder.empty() || folder.back() != '/') folder += '/';
  folder += dir != nullptr ? dir : "";
  if (folder.back() != '/') folder += '/';
  return folder;
}

void set_rcache_dir_path(const char* base, const char* dir) {
  if (base == nullptr) {
    g_folder.clear();
    return;
  }
  g_folder = join_rcache_dir(base, dir);
  mk_path(g_folder, true);
}

std::string get_rcache_dir_path() { return g_folder; }

void mk_path(const std::string& path, bool whole) {
  // Parents come first because mkdir makes one level: "/a/b/" makes "/a", then "/a/b".
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0700);
  if (whole) ::mkdir(path.c_str(), 0700);
}

std::string get_rcache_file_name(const char* name) {
  if (g_folder.empty()) return {};
  return g_folder + name;
}

void set_rcache_clock(rcache_clock_fn clock) { g_clock = clock; }

std::uint32_t rcache_now() { return g_clock != nullptr ? g_clock() : platform::mono_seconds(); }
