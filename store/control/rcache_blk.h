// The control block of one disk cache: its file, its cache state and the
// one lock every access to the cache takes.
//
// Within the process the lock has three modes that exclude each other and
// themselves (local: the state may be looked at; read and write: the file
// may be used). Between processes the cache file is guarded by an advisory
// flock on the file itself, the general lock: shared for read mode,
// exclusive for write mode, taken without waiting and held while the file
// is open. A process that cannot have it goes without the cache for that
// operation, so a file another live process holds is never truncated or
// remade under it.
#pragma once

#include "runtime/scheduler/task.h"

#include <cstdint>
#include <string>

enum rcache_lock_state : std::int32_t { kRcacheFree = 0, kRcacheRead = 1, kRcacheLocal = 2, kRcacheWrite = -1 };
enum rcache_cache_state : std::int32_t { kCacheOff = 0, kCacheOn = 1, kCacheRemake = -2, kCacheGivenUp = -1 };
enum rcache_general_mode : std::int32_t { kGeneralNone = 0, kGeneralShared = 1, kGeneralExclusive = 2 };

struct rcache_blk {
  std::string path;                  // folder + file name; empty until first switched on
  std::int32_t lock_state = kRcacheFree;
  TID owner = nullptr;
  std::int32_t state = kCacheOff;
  std::string lock_file;             // last lock and unlock sites
  int lock_line = 0;
  std::string unlock_file;
  int unlock_line = 0;
  int sleepers = 0;                  // tasks waiting for the lock
  int general_fd = -1;               // the flock descriptor, -1 when not held
  std::int32_t general_mode = kGeneralNone;
  // Closes the cache file (ending its write-in-progress mark) without
  // touching the lock; called before the general lock is given up.
  void (*close_file)() = nullptr;
};

// Prepares an off block: path from the folder and name, state on. 0, or -1
// when no folder is set (the block stays off). A block not off is left.
int new_rcache_blk(rcache_blk* block, const char* name, void (*close_file)());

void x_local_lock_rcache(rcache_blk* block, const char* file, int line);
// Upgrade to read or write mode (no wait when the caller holds the local
// lock) and take the general lock. 0 when the general lock is held in a
// sufficient mode, -1 when another process has the file: the caller then
// works as if the cache were off for this operation.
int x_rlock_rcache(rcache_blk* block, const char* file, int line);
int x_wlock_rcache(rcache_blk* block, const char* file, int line);
int x_unlock_rcache(rcache_blk* block, const char* file, int line);
// Releases the general lock when held (the file must be closed already).
void flush_general_lock(rcache_blk* block);

#define local_lock_rcache(b) x_local_lock_rcache((b), __FILE__, __LINE__)
#define rlock_rcache(b) x_rlock_rcache((b), __FILE__, __LINE__)
#define wlock_rcache(b) x_wlock_rcache((b), __FILE__, __LINE__)
#define unlock_rcache(b) x_unlock_rcache((b), __FILE__, __LINE__)
