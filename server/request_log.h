// The request log: one line per request form the server answers, written
// with one write(2) on a file opened for appending, so that a reader (a
// test) sees every line whole as soon as the request is served.
#pragma once

#include <cstdint>
#include <string>

struct request_log_line {
  std::uint32_t connection = 0;
  std::string agent;  // empty before SetAgent
  std::string user;
  std::string op;
  int batch = 1;
  std::string counts;  // "meta=A data=B children=C" for a batch, else empty
  int active = 1;      // requests being answered when this one began, itself included
  std::string form;    // printed on one line
};

// Longest printed form kept in a line; longer ones end in "...".
constexpr std::size_t kLogFormMax = 4000;

class request_log {
 public:
  // Opens (creates, appends to) the file; false with errno on failure.
  bool open(const std::string& path);
  ~request_log();
  bool is_open() const { return fd_ >= 0; }
  void write(const request_log_line& line);

  // The text of a line, without its "\n" (also for tests).
  static std::string format(const request_log_line& line, std::int64_t unix_millis);

 private:
  int fd_ = -1;
  bool failing_ = false;
};
