// The HTTP agent: a listener also accepts plain HTTP requests. Paths of
// the transport are handed back to the listener's caller; every other
// path is looked up among the agents (http_agent_list.h). A path without
// an agent is answered "404 Not Found" with an error page; an agent's
// request form is evaluated locally or on its remote interpreter, and the
// reply becomes the response: a list headed by a content-type symbol is
// the page, an error value 503, any other value 500.
//
// Every page escapes the request path and any printed value for HTML, so
// a request cannot place markup or script in the page it gets back.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "lang/values/value.h"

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

// The agent's start: its list, lock and tick, and the listeners' hand-off
// of requests that are not plain sessions to the transport's server side,
// which offers them here first. Once; later calls change nothing.
void init_http_agent();

// A remote agent's tries of one request: the first and two more after
// its interpreter was found gone.
inline constexpr int kAgentQueryAttempts = 3;

bool is_error_code(qn_sexp* value, std::uint32_t code);

// The request as a form: a list of one symbol named by the method, with
// the attributes http_ver, http_rev, dir (the decoded path), Content-Type,
// Content-Length and Accept-Charset, in that order.
qn_sexp* http_request_form(const HTTP_info& info, const std::string& path);

// Writes the response for an agent's reply that is a list: its head names
// the content type (text/html and text/xml print the second item,
// image/jpeg and image/gif send its raw bytes; any other type is left
// unanswered); a head that is no symbol gives 500.
void return_code(stream* s, qn_sexp* reply, const std::string& target);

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
