// The HTTP agent: a listener also accepts plain HTTP requests. Paths of
// the transport are handed back to the listener's caller; every other
// path is looked up among the agents, and with no agent registered (no
// operation registers one yet) it is answered "404 Not Found" with an
// error page.
//
// Every page escapes the request path and any printed value for HTML, so
// a request cannot place markup or script in the page it gets back.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct stream;
struct HTTP_info;
struct accepted_connection;
struct qn_interpreter;

// Status lines the agent writes.
struct http_status {
  int code;
  const char* text;
};
inline constexpr http_status kHttpOk{200, "OK"};
inline constexpr http_status kHttpNotFound{404, "Not Found"};
inline constexpr http_status kHttpInternalError{500, "Internal Server Error"};
inline constexpr http_status kHttpUnavailable{503, "Service Unavailable"};

// Response flags.
inline constexpr std::uint32_t kResponseKeepAlive = 0x1;
inline constexpr std::uint32_t kResponseNoCache = 0x4;

struct http_response {
  std::uint32_t flags = 0;
  http_status status = kHttpOk;
  std::string content_type;          // empty: text/html
  std::int32_t content_length = -1;  // negative: no Content-Length line
};

// %-decoding of a path: '%' and up to two hexadecimal digits become that
// byte; a '%' without a digit ends the text; '+' stays.
std::string convert_percent(const std::string& text);

// The path of a request target: an absolute-form target
// ("http://host:port/p?q") loses its scheme and authority, so that the
// transport's own clients, which send absolute targets, match the paths.
std::string request_path(const std::string& target);

// The text with &, <, >, " and ' written as character references.
std::string html_escape(const std::string& text);

// An HTTP date ("Sat, 26 Dec 2026 22:40:00 GMT") of the given time.
std::string http_date(std::time_t when);

// The response head, lines ended by CR LF, with today's date.
void output_server_header_by_info(stream* s, const http_response& response);
// The error page for a status: the message and the printed value (either
// may be empty), both escaped.
void output_error_print(stream* s, http_status status, const std::string& message, const std::string& value);

// Results of exec_url.
enum : int {
  kAgentNoPath = -1,
  kAgentAnswered = 0,
  kAgentTransport = 2,
};

// Offers a scanned request to the agent: kAgentNoPath without a target,
// kAgentTransport for the transport's paths (the caller goes on with the
// stream), else kAgentAnswered once the answer is written (the caller
// closes the stream).
int exec_url(const HTTP_info& info, stream* s);

// The listener's hand-off for connections that do not start with CR or
// LF: reads the request head (within kAgentHeadTimeout seconds) and
// offers it to the agent. 0 when the connection was answered and closed,
// -1 to drop it.
int http_agent_handoff(stream** session, accepted_connection* connection, qn_interpreter* listener);

inline constexpr int kAgentHeadTimeout = 30;
