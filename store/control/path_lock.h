// Locks on single paths inside the cache folder. Two paths overlap when one
// is a prefix of the other, and overlapping locks exclude each other in any
// mode: a lock on a resource's base path (its file path without suffix)
// therefore guards every file of that resource at once. The locks are held
// within the process; between processes the cache file's general lock
// already keeps a second process away from the files it names.
#pragma once

#include <string>

int x_rlock_rcache_path(const std::string& path, const char* file, int line);
int x_wlock_rcache_path(const std::string& path, const char* file, int line);
// Releases the lock of the running task on exactly this path; 0.
int unlock_rcache_path(const std::string& path);
// Path locks held now (for the tests).
int rcache_path_locks_held();

#define rlock_rcache_path(p) x_rlock_rcache_path((p), __FILE__, __LINE__)
#define wlock_rcache_path(p) x_wlock_rcache_path((p), __FILE__, __LINE__)
