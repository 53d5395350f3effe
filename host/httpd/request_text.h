// The texts of a request to the local HTTP server: the request line's
// target cut into path and query, percent escapes, query variables, and the
// Host header a page of another site could not have sent.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

constexpr std::size_t kMaxRequestTarget = 4096;

// %XX escapes and "+" (as a blank) decoded; nothing on a bad escape.
std::optional<std::string> percent_decode(const std::string& text);

struct request_target {
  std::string path;   // decoded
  std::string query;  // as sent, without the "?"
};
// The target of a request line; nothing when it is over-long, does not
// start with "/", holds a bad escape, a NUL or a ".." segment.
std::optional<request_target> parse_request_target(const std::string& target);

// name=value pairs separated by "&" (or ";"), both decoded; nothing when an
// escape is bad. A pair without "=" has an empty value.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_query(const std::string& query);

// The Host header a request must carry: 127.0.0.1:port or localhost:port
// (a page on another site that points its name at 127.0.0.1 sends its own
// name, and is refused).
bool host_header_allowed(const std::string& host, int port);

// & < > " escaped for text and attribute values.
std::string escape_html(const std::string& text);
