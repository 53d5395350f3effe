// File status with times in the system's 2001 epoch, and the removal
// routines the file builtins and the caches share.
#pragma once

#include <cstdint>
#include <string>

// Seconds between 1970-01-01 and 2001-01-01, both UTC.
constexpr std::int64_t kEpoch2001 = 978307200;

struct file_status {
  std::uint32_t mode = 0;   // type bits 0xF000 (0x8000 file, 0x4000 directory) and permissions
  std::uint32_t atime = 0;  // seconds since 2001-01-01 00:00 UTC
  std::uint32_t mtime = 0;
  std::uint32_t ctime = 0;
};

// stat of the path (links followed); 0, or the negative result with the
// record left as it was.
int u_stat(const char* path, file_status* status);

enum : int {
  kRmRecursive = 1,  // a directory with everything below it
  kRmFile = 2,       // a file (the default)
  kRmEmptyDir = 4,   // an empty directory
};
// Removes by the flags; a symbolic link is removed as a link and never
// followed, also inside a tree. The last system result.
int u_rm(const char* path, int flags);
// unlink of the path without a trailing "/".
int unlink_p(const char* path);
// 0 when the path holds one of ; , | > <, else 1.
int is_safe_as_filename(const char* path);

// Removes the directory when it holds nothing but names beginning with
// ".", then its parents in turn, never the leading `keep` characters of
// the path (a root folder).
void clean_empty_dir(const std::string& path, std::size_t keep);
