// One HTTP/1.0 request on a connection of its own, and the reading of its
// reply's body.
//
// Nothing from a caller reaches the wire unchecked: a method, target or
// header holding CR, LF or NUL (which would end the line early and let the
// rest pass as headers or a second request of the caller's choosing) is
// refused before a byte is sent, as is a header name with blanks or ':'.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct stream;
struct HTTP_info;

using http_headers = std::vector<std::pair<std::string, std::string>>;

// Why a request was refused; null when it may be sent.
const char* http_request_refusal(const std::string& method, const std::string& target, const http_headers& headers);

// Writes "METHOD TARGET HTTP/1.0", the caller's headers, "Connection:
// close", "Host: host:port", the empty line and the body. 0; -1 when the
// request is refused (nothing written; *refusal says why) or a write
// failed.
int http_write_request(stream* s, const std::string& method, const std::string& target,
                       const http_headers& headers, const std::string& host, int port,
                       const void* body, std::int32_t body_length, const char** refusal);

// Largest body http_read_body keeps; a longer one is an error, so a peer
// cannot make the reader grow its buffer without bound.
inline constexpr std::int64_t kHttpBodyLimit = std::int64_t{1} << 30;

// Reads the body that follows a scanned head: Content-Length bytes, the
// chunked body, or everything to the end of the connection. The body
// grows in pieces of at most 64 KiB as the bytes arrive, never by a size
// the peer names. 0; -1 when the connection fails or ends before the
// announced length, the chunk framing breaks, or the body passes `limit`.
int http_read_body(stream* s, const HTTP_info& info, std::string* body, std::int64_t limit = kHttpBodyLimit);
