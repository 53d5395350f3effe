/*
 * Finds the log's place from the environment, creates its folders and file with owner-only rights,
 * and then puts the file in place of the two standard streams. The streams are switched last, so
 * that a failure can still be reported on the terminal.
 */
#include "app/shell/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Each missing folder on the way, made 0700.
bool make_private_folders(const std::string& path) {
  // The search starts at 1 to skip the root slash: "/a/b" makes "/a", then "/a/b". Folders that
  // already exist keep their rights.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

std::string viewer_log_folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative value is passed over, so the log never depends on the working directory.
  if (state != nullptr && state[0] == '/') return std::string(state) + "/keldar";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] == '/' ? home : "") + "/.local/state/keldar";
}

std::string viewer_log_path() { return viewer_log_folder() + "/KELDAR.log"; }

int open_private_log(const std::string& folder, const std::string& path) {
  if (!make_private_folders(folder)) return -1;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // A log left by an older run with wider rights is narrowed.
  fchmod(fd, 0600);
  return fd;
}

bool open_viewer_log() {
  std::string path = viewer_log_path();
  int fd = open_private_log(viewer_log_folder(), path);
  if (fd < 0) {
    std::fprintf(stderr, "keldar: cannot open the log %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // Text still buffered must go out before the descriptors change, or it would land in the log.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  close(fd);
  // A stream to a file may be fully buffered; by lines, its text keeps closer step with standard
  // error.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return true;
}
