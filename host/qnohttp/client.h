// The version 1 QNoHTTP client: a stream of kind 'x' that a connect
// interpreter reads and writes like a socket. Each flush posts the bytes
// written as one request; a polling task asks the server for its output
// with further requests (a poll follows a reply with data at once, then
// backs off to 1, 2, 4, 8 and 15 seconds) and reads every reply, in the
// order the requests went out.
#pragma once

#include <cstdint>

struct stream;

// Failure codes of s_connect_QNoHTTP beyond the connection's own.
enum : int {
  kQoHNoReply = 60,     // no reply head came (within 30 seconds)
  kQoHOpenFailed = 61,  // any other failure of the open exchange
};

// Opens a session with the server at host / ip / port, through the HTTP
// proxy when proxy_host is given: a new stream of kind 'x', or null with
// *error set. Flags: 0x20 asks for keep-alive (0x40 is set by chunked
// replies).
stream* s_connect_QNoHTTP(int* error, const char* host, std::uint32_t ip, std::uint16_t port,
                          const char* proxy_host, std::uint32_t proxy_ip, std::uint16_t proxy_port,
                          std::uint32_t flags);

// Registers the kind with the stream layer (once).
void init_QNoHTTP_stream();
