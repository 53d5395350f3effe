#include "store/control/rcache_blk.h"

#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "store/control/cache_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// One task runs at a time, so the lock fields need no further guard
// between the checks and the updates below (no switch point between them).
void wait_free(rcache_blk* block, bool upgrade) {
  if (upgrade && block->lock_state == kRcacheLocal && block->owner == get_tid()) return;
  while (block->lock_state != kRcacheFree) {
    ++block->sleepers;
    i_sleep_task(block, nullptr);
    --block->sleepers;
  }
}

void take(rcache_blk* block, std::int32_t mode, const char* file, int line) {
  block->lock_state = mode;
  block->owner = get_tid();
  block->lock_file = file;
  block->lock_line = line;
}

// Takes the flock in the mode without waiting; false when another process
// holds the file in a conflicting mode or the file cannot be opened.
bool take_general(rcache_blk* block, std::int32_t mode) {
  if (block->general_fd < 0) {
    block->general_fd = ::open(block->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (block->general_fd < 0) return false;
  }
  const int operation = (mode == kGeneralExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do rc = ::flock(block->general_fd, operation);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(block->general_fd);
    block->general_fd = -1;
    block->general_mode = kGeneralNone;
    return false;
  }
  block->general_mode = mode;
  return true;
}

}  // namespace

int new_rcache_blk(rcache_blk* block, const char* name, void (*close_file)()) {
  if (block->state != kCacheOff) return 0;
  const std::string path = get_rcache_file_name(name);
  if (path.empty()) return -1;
  flush_general_lock(block);
  block->path = path;
  block->close_file = close_file;
  block->lock_file.clear();
  block->unlock_file.clear();
  block->lock_line = block->unlock_line = 0;
  block->state = kCacheOn;
  return 0;
}

void x_local_lock_rcache(rcache_blk* block, const char* file, int line) {
  wait_free(block, false);
  take(block, kRcacheLocal, file, line);
}

int x_rlock_rcache(rcache_blk* block, const char* file, int line) {
  wait_free(block, true);
  take(block, kRcacheRead, file, line);
  if (block->general_fd >= 0) return 0;  // either mode serves a reader
  return take_general(block, kGeneralShared) ? 0 : -1;
}

int x_wlock_rcache(rcache_blk* block, const char* file, int line) {
  wait_free(block, true);
  take(block, kRcacheWrite, file, line);
  if (block->general_fd >= 0 && block->general_mode == kGeneralExclusive) return 0;
  if (block->general_fd >= 0) {
    // flock converts a shared lock by dropping it first, so the file is
    // closed before the lock it was opened under goes away.
    if (block->close_file != nullptr) block->close_file();
    flush_general_lock(block);
  }
  return take_general(block, kGeneralExclusive) ? 0 : -1;
}

int x_unlock_rcache(rcache_blk* block, const char* file, int line) {
  if (block->lock_state == kRcacheFree) er_panic("unlock_rcache");
  if (block->lock_state == kRcacheWrite && block->owner != get_tid()) er_panic("unlock_rcache");
  block->lock_state = kRcacheFree;
  block->owner = nullptr;
  block->unlock_file = file;
  block->unlock_line = line;
  // The sleep table exists only once the task runtime is up; a process
  // without tasks never has a sleeper.
  if (block->sleepers > 0) wakeup_task(block);
  return 0;
}

void flush_general_lock(rcache_blk* block) {
  if (block->general_fd < 0) return;
  ::flock(block->general_fd, LOCK_UN);
  ::close(block->general_fd);
  block->general_fd = -1;
  block->general_mode = kGeneralNone;
}
