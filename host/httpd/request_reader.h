// Reading one request of the local HTTP server: its request line as
// tokens, the header lines it needs (Host, Content-Length) and its body,
// all bounded so that a client cannot make the server hold more than a
// few kilobytes for it or wait for it for ever.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

constexpr std::size_t kMaxRequestLine = 8192;
constexpr int kMaxHeaderLines = 100;
constexpr std::size_t kMaxRequestBody = 1 << 20;
// Seconds a client has to send its whole request.
constexpr int kRequestReadTimeoutSec = 10;

// Bytes from the connection: fills the buffer and answers the count, 0 at
// the end of the input, -1 on a read failure.
using byte_source = std::function<std::int32_t(char* buffer, std::int32_t length)>;

class request_reader {
 public:
  explicit request_reader(byte_source source) : source_(std::move(source)) {}
  // The next line's tokens (blanks and tabs separate them, a CR is
  // dropped, an LF ends the line); nothing at the end of the input or on a
  // failure, when the unfinished line is dropped. `too_long` is set for a
  // line over kMaxRequestLine bytes.
  std::optional<std::vector<std::string>> line(bool* too_long);
  // Up to `length` bytes (fewer when the input ends).
  std::string bytes(std::size_t length);

  // Whether any byte came, and whether the body is being read: what a
  // request cut off by its time-out is answered with depends on them.
  bool started() const { return started_; }
  bool in_body() const { return in_body_; }

 private:
  int next();
  byte_source source_;
  char buffer_[4096];
  std::int32_t at_ = 0, end_ = 0;
  bool done_ = false;
  bool started_ = false;
  bool in_body_ = false;
};

enum class request_kind { none, get, post, poll };

struct http_request_head {
  request_kind kind = request_kind::none;
  std::vector<std::string> tokens;  // the request line
  bool has_version = false;         // a token after the path
  std::optional<std::string> host;  // the last Host value
  std::string body;
  // Set when the request cannot be served: the status to answer with
  // (400, 411, 413, 414, 431, 501) and why.
  int error_status = 0;
  std::string error_reason;
};

// Reads requests' lines as the server does: lines whose first token is not
// a method of this server are skipped, a request line of another method
// (a path and an HTTP version after it) is answered 501; GET and POST lines
// with a version are followed by their header lines and POST by its body.
// A request line with more than a target between method and version (a
// blank in the target), a second Host or Content-Length header, and a
// body in a transfer coding (whose length the header does not give) are
// refused.
// kind none: the client sent no request (nothing is answered).
http_request_head read_request(request_reader& reader);
