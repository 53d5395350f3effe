/*
 * Replaces a file in one step by way of a temporary file in the same folder. The constructor
 * settles the real path, open() checks the final file, prepares the temporary one and returns a
 * stream on it, and commit() closes that stream and renames. The members out_ and temporary_
 * record what still has to be undone; abandon() clears both, so failure paths and the destructor
 * can call it repeatedly.
 */
#include "lang/builtin/save_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Drops the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
constexpr int kPermissionBits = 0777;

// "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
std::string folder_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a symbolic link leads to, so that the link itself stays a link.
std::string followed(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// Copies the whole of one descriptor into another; false on failure.
bool copy_all(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked: if 40000 of 65536 go out, the next turn sends the
    // remaining 25536.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

}  // namespace

SaveTarget::SaveTarget(std::string path, int flags, int mode)
    : path_(followed(path)), flags_(flags), mode_(mode & kPermissionBits) {}

SaveTarget::~SaveTarget() { abandon(); }

// On success *existing_mode is -1 for a file still to be made, otherwise the old permission bits.
// A mode of 0 still means the file exists, which is why open() tests for >= 0.
bool SaveTarget::check_final(int* existing_mode) {
  struct stat info;
  if (stat(path_.c_str(), &info) != 0) {
    if (errno != ENOENT || (flags_ & O_CREAT) == 0) return false;
    *existing_mode = -1;
    return true;
  }
  if ((flags_ & O_CREAT) != 0 && (flags_ & O_EXCL) != 0) {
    errno = EEXIST;
    return false;
  }
  // The final rename would put a regular file in the place of a device or pipe, so only regular
  // files are accepted.
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  // The old file must be one this process could have written.
  if (access(path_.c_str(), W_OK) != 0) return false;
  *existing_mode = static_cast<int>(info.st_mode) & kPermissionBits;
  return true;
}

bool SaveTarget::make_temporary(int existing_mode, bool had_file) {
  // The same folder means the same file system, which rename requires.
  std::string pattern = folder_of(path_) + "/." + name_of(path_) + ".saving-XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return false;
  // mkstemp has filled in the X's in place. The name is recorded only now, so abandon() never
  // unlinks a file that was not created.
  temporary_ = pattern;
  // A file that replaces another keeps its permissions; a new one gets the
  // script's mode as the umask limits it.
  mode_t mode;
  if (had_file) {
    mode = static_cast<mode_t>(existing_mode);
  } else {
    // The umask can only be read by setting it, so it is put back at once. A mode of 0666 under
    // umask 022 gives 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode = static_cast<mode_t>(mode_) & ~mask;
  }
  bool ok = fchmod(fd, mode) == 0;
  // Without O_TRUNC the script writes over or after the old bytes, so they must be in the
  // temporary file first.
  if (ok && had_file && (flags_ & O_TRUNC) == 0) {
    int old = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ok = old >= 0 && copy_all(old, fd);
    if (old >= 0) close(old);
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

stream* SaveTarget::open() {
  int existing_mode = -1;
  if (!check_final(&existing_mode)) return nullptr;
  if (!make_temporary(existing_mode, existing_mode >= 0)) {
    int saved = errno;
    abandon();
    errno = saved;
    return nullptr;
  }
  // Only O_APPEND is passed on; O_CREAT, O_EXCL and O_TRUNC have already been dealt with in the
  // steps above.
  out_ = s_open_file(temporary_.c_str(), O_RDWR | (flags_ & O_APPEND), 0);
  if (out_ == nullptr) {
    int saved = errno;
    abandon();
    errno = saved;
  }
  return out_;
}

bool SaveTarget::commit() {
  if (out_ == nullptr) return false;
  // Closing comes before the rename, so an error reported at close still keeps the old file in
  // place.
  bool ok = s_close(out_) == 0;
  out_ = nullptr;
  if (ok) ok = rename(temporary_.c_str(), path_.c_str()) == 0;
  if (ok) {
    // With the name forgotten, the destructor's abandon() has nothing to unlink.
    temporary_.clear();
    return true;
  }
  abandon();
  return false;
}

void SaveTarget::abandon() {
  if (out_ != nullptr) s_close(out_);
  out_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}
