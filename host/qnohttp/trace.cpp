/*
 * Appends short formatted lines to one file descriptor shared by the whole process. Both writers
 * first pass through on(), which reads the environment variable at most once, then format into a
 * stack buffer and hand it to write_line. Setting a file by call marks the environment as already
 * looked at, so an explicit choice, null included, is not overridden by it.
 */
#include "host/qnohttp/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

int g_fd = -1;
bool g_looked_at_environment = false;

int open_private(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // The checks use the open descriptor rather than the path, so the file checked is the file
  // written. The mode given to open counts only at creation; fchmod narrows a file that already
  // existed.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void write_line(const char* text, int length) {
  // A trace is a few dozen bytes: a short write is dropped, never retried
  // in a loop that could hold the task.
  if (length > 0) {
    // Keeps errno as it was, so a trace between a failing call and its error check does not change
    // the error seen.
    int saved = errno;
    (void)!::write(g_fd, text, static_cast<std::size_t>(length));
    errno = saved;
  }
}

bool on() {
  if (!g_looked_at_environment) {
    g_looked_at_environment = true;
    const char* path = std::getenv(kQNoHTTPTraceVariable);
    if (g_fd < 0 && path != nullptr && path[0] != 0) g_fd = open_private(path);
  }
  return g_fd >= 0;
}

}  // namespace

bool set_qnohttp_trace_file(const char* path) {
  g_looked_at_environment = true;
  if (g_fd >= 0) ::close(g_fd);
  g_fd = path != nullptr ? open_private(path) : -1;
  return path == nullptr || g_fd >= 0;
}

bool qnohttp_tracing() { return on(); }

void test_print(const char* prefix, const void*, std::int32_t count) {
  if (!on()) return;
  char line[96];
  int n = std::snprintf(line, sizeof line, "%s >> %d bytes\n\n", prefix, static_cast<int>(count));
  // snprintf returns the length of the uncut text, so a cut line is written as 95 bytes; a
  // negative result reaches write_line, which ignores it.
  write_line(line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
}

void qnohttp_trace(const char* format, ...) {
  if (!on()) return;
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  int n = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  write_line(line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
}
