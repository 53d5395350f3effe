#include "store/control/path_lock.h"

#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/panic.h"

#include <algorithm>
#include <list>

namespace {

struct path_blk {
  std::string path;
  int mode;  // 1 read, -1 write
  TID owner;
  const char* file;
  int line;
  int sleepers;  // tasks that slept on the record since it was made
};

// Newest first; std::list keeps each record's address for its sleepers.
std::list<path_blk> g_paths;

bool overlap(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  return a.compare(0, n, b, 0, n) == 0;
}

int lock_path(const std::string& path, int mode, const char* file, int line) {
  for (;;) {
    auto held = std::find_if(g_paths.begin(), g_paths.end(), [&](const path_blk& p) { return overlap(p.path, path); });
    if (held == g_paths.end()) break;
    // The record is gone once the sleeper wakes: the count is only read by
    // the unlock that frees it.
    ++held->sleepers;
    i_sleep_task(&*held, nullptr);
  }
  g_paths.push_front(path_blk{path, mode, get_tid(), file, line, 0});
  return 0;
}

}  // namespace

int x_rlock_rcache_path(const std::string& path, const char* file, int line) { return lock_path(path, 1, file, line); }
int x_wlock_rcache_path(const std::string& path, const char* file, int line) { return lock_path(path, -1, file, line); }

int unlock_rcache_path(const std::string& path) {
  auto held = std::find_if(g_paths.begin(), g_paths.end(), [&](const path_blk& p) { return p.path == path; });
  if (held == g_paths.end()) er_panic("no path");
  if (held->owner != get_tid()) er_panic("invalid tid");
  if (held->sleepers > 0) wakeup_task(&*held);
  g_paths.erase(held);
  return 0;
}

int rcache_path_locks_held() { return static_cast<int>(g_paths.size()); }
