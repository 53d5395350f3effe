/*
 * Turns one request into a tab-separated text line and appends it to the log file. The write
 * method takes the system clock's time, has format build the text, and sends it to the descriptor
 * that open stored; until an open has succeeded it does nothing.
 */
#include "server/request_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Tabs and line ends of a field become blanks, so that a line is one
// record whatever a peer sent.
std::string one_line(const std::string& text, std::size_t limit) {
  std::string out;
  out.reserve(text.size() < limit ? text.size() : limit + 3);
  for (char c : text) {
    // Tested before the append, so a text of exactly the limit stays whole: with 200, a text of
    // 201 bytes becomes 200 bytes plus the dots, 203 in all.
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  }
  return out;
}

std::string or_dash(const std::string& text) { return text.empty() ? "-" : one_line(text, 200); }

}  // namespace

bool request_log::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The old file is given up only once the new one is open, so a failed reopen leaves logging
  // where it was.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

request_log::~request_log() {
  if (fd_ >= 0) ::close(fd_);
}

std::string request_log::format(const request_log_line& line, std::int64_t unix_millis) {
  std::time_t seconds = static_cast<std::time_t>(unix_millis / 1000);
  std::tm utc {};
  gmtime_r(&seconds, &utc);
  char stamp[64];
  // UTC, with the milliseconds from the remainder: 1500 gives 1970-01-01T00:00:01.500Z.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(unix_millis % 1000));
  std::string out = stamp;
  out += "\tconn=" + std::to_string(line.connection);
  out += "\tagent=" + or_dash(line.agent);
  out += "\tuser=" + or_dash(line.user);
  out += "\top=" + or_dash(line.op);
  out += "\tbatch=" + std::to_string(line.batch);
  if (!line.counts.empty()) out += "\t" + line.counts;
  out += "\tactive=" + std::to_string(line.active);
  out += "\tform=" + one_line(line.form, kLogFormMax);
  return out;
}

void request_log::write(const request_log_line& line) {
  if (fd_ < 0) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string text = format(line, std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + "\n";
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t wrote = ::write(fd_, at, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // Tests read the log: a lost line is said out loud, once per run of
      // failures.
      if (!failing_) std::fprintf(stderr, "keldar-dataserver: the request log cannot be written: %s\n", std::strerror(errno));
      failing_ = true;
      return;
    }
    // After a short write the loop goes on with the bytes still unwritten.
    at += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  // Reached only when the whole line is out, so the next failure is reported again.
  failing_ = false;
}
