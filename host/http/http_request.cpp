/*
 * Sends one HTTP/1.0 request and collects the body of its reply. The writer checks each text that
 * goes into the head first, builds the head as one string, then sends head and body. The reader
 * expects the stream to stand just past a head scanned into an HTTP_info, whose chunked flag and
 * content length decide how the end of the body is found.
 */
#include "host/http/http_request.h"

#include "host/http/chunk_read.h"
#include "host/http/scan_http.h"
#include "host/stream.h"
#include "runtime/syscall/u_errno.h"

#include <cerrno>

namespace {

// The explicit length 3 keeps the NUL in the search set; built from the literal alone, the string
// would end before it.
bool has_line_break(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

bool write_all(stream* s, const void* bytes, std::int32_t length) {
  std::int32_t count = 0;
  // An empty write succeeds without touching the stream.
  return length == 0 || en_do(&count, s_write, s, bytes, length) == 1;
}

bool write_text(stream* s, const std::string& text) {
  return write_all(s, text.data(), static_cast<std::int32_t>(text.size()));
}

}  // namespace

const char* http_request_refusal(const std::string& method, const std::string& target, const http_headers& headers) {
  if (method.empty() || has_line_break(method) || method.find_first_of(" \t") != std::string::npos)
    return "invalid request method";
  if (target.empty() || has_line_break(target) || target.find_first_of(" \t") != std::string::npos)
    return "invalid request target";
  for (const auto& [name, value] : headers) {
    if (name.empty() || has_line_break(name) || name.find_first_of(" \t:") != std::string::npos)
      return "invalid header name";
    if (has_line_break(value)) return "invalid header value";
  }
  return nullptr;
}

int http_write_request(stream* s, const std::string& method, const std::string& target,
                       const http_headers& headers, const std::string& host, int port,
                       const void* body, std::int32_t body_length, const char** refusal) {
  const char* why = http_request_refusal(method, target, headers);
  if (why == nullptr && has_line_break(host)) why = "invalid host";
  if (refusal != nullptr) *refusal = why;
  // A refusal and a failed write both return -1; only a refusal leaves a non-null reason in
  // *refusal.
  if (why != nullptr) return -1;
  std::string head = method + " " + target + " HTTP/1.0\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\nHost: " + host + ":" + std::to_string(port) + "\r\n\r\n";
  if (!write_text(s, head)) return -1;
  if (body != nullptr && !write_all(s, body, body_length)) return -1;
  // In-memory kinds have no flush; a socket whose buffered bytes cannot
  // go out shows it when the reply is read.
  s_flush(s);
  return 0;
}

int http_read_body(stream* s, const HTTP_info& info, std::string* body, std::int64_t limit) {
  constexpr std::int32_t kPiece = 64 * 1024;
  body->clear();
  bool chunked = (info.flags & kHttpChunked) != 0;
  if (chunked && chunk_read_start(s) < 0) {
    chunk_read_end(s);
    return -1;
  }
  // A chunked body ignores Content-Length; otherwise it bounds the read.
  std::int64_t wanted = chunked ? -1 : info.content_length;
  if (wanted > limit) return -1;
  int result = 0;
  for (;;) {
    // With 100000 bytes announced and full reads, the pieces are 65536 and 34464, then nothing is
    // left and the loop ends; a short read only adds rounds. Without a length, a full piece is
    // asked for until the stream ends.
    std::int64_t left = wanted < 0 ? kPiece : wanted - static_cast<std::int64_t>(body->size());
    if (left <= 0) break;
    std::int32_t piece = left < kPiece ? static_cast<std::int32_t>(left) : kPiece;
    std::size_t have = body->size();
    if (static_cast<std::int64_t>(have) + piece > limit) {
      result = -1;
      break;
    }
    body->resize(have + static_cast<std::size_t>(piece));
    std::int32_t got = s_chunk_read(s, body->data() + have, piece);
    // Saved at once, since the resize below may allocate and change errno.
    int error = errno;
    // A body that runs to the end of the connection ends when the peer
    // lets go, which a socket reports as a broken pipe.
    if (got < 0 && !chunked && wanted < 0 && error == U_EPIPE) got = 0;
    // Cut back to the bytes that arrived, because the size is the progress count for the next
    // round.
    body->resize(have + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) {
      result = -1;
      break;
    }
    if (got == 0) {
      if (wanted >= 0) result = -1;  // the connection ended before the announced length
      break;
    }
  }
  if (chunked) chunk_read_end(s);
  return result;
}
