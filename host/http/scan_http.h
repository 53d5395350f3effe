// Reading HTTP/1.x message heads from a stream: the request or status
// line and the header lines up to the empty line, with the few headers the
// transport and the http sessions act on.
//
// Every read is bounded: a line longer than kHttpLineLimit bytes or a head
// of more than kHttpHeaderLineLimit lines is a protocol error, so a peer
// that never sends a line feed cannot make the reader buffer without end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct stream;

inline constexpr int kHttpLineLimit = 8192;
inline constexpr int kHttpHeaderLineLimit = 128;

// HTTP_info flags.
inline constexpr std::uint32_t kHttpKeepAlive = 0x1;
inline constexpr std::uint32_t kHttpChunked = 0x2;

struct HTTP_info {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::int32_t status = 200;  // 200 when the message has no status line
  std::string method;         // request mode only
  std::string target;         // request mode only
  std::string content_type;   // the value up to its first ';'
  std::string charset;
  std::int32_t content_length = -1;  // -1 when absent
  std::uint32_t flags = 0;
};

// Resets the record (texts emptied, numbers to their defaults).
void free_HTTP_info(HTTP_info* info);

// Reads one line into blank- or tab-separated tokens; CR is dropped
// wherever it occurs and a line feed ends the line. 0, or -1 when the
// stream ends (or fails) before the line feed or the line passes
// kHttpLineLimit.
int scan_HTTP_one_line(std::vector<std::string>* tokens, stream* s);

// Reads a message head. Request mode first reads the request line (method,
// target, version: 0.9 without a third token holding '/'). Header lines
// follow until the empty line. 0 at the empty line; -1 when the stream ends
// first, (request mode) the first line is empty, a line or the head is too
// long, or Content-Length is not a decimal number from 0 to 2^31-1.
int scan_HTTP(HTTP_info* info, stream* s, int request_mode);
