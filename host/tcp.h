// TCP connections and listeners as streams: outgoing connections to a host
// name or IPv4 address, listeners on a local port range with their queue of
// accepted connections, and the accepted-connection record that accept
// loops receive. The sockets themselves are TcpEndpoint objects
// (host/tcp_endpoint.h); the socket and accept stream kinds drive them.
//
// Error numbers are the program's (runtime/syscall/u_errno.h): 0 success,
// 60 timed out or unreachable, 61 refused, 2 the host name does not
// resolve, another system number, or -1.
#pragma once

#include "host/tcp_endpoint.h"
#include "host/tcp_listener.h"
#include "runtime/net/netutils.h"

#include <cstdint>

struct stream;

// Called with 0 when a connection attempt starts and 1 when it ends,
// successful or not.
using connect_progress_func = void (*)(int phase, void* data);

// How long a connect may wait for the peer, in milliseconds: 180 s. Only
// tests shorten it.
extern int tcp_connect_limit_ms;

// An outgoing connection as a bare endpoint in its data-transfer state, or
// null with *error set (never 0 then). The host name, when given, is
// resolved through the resolver cache; otherwise `ip` (host order) is used.
// The connect waits at most limit_ms (< 0: tcp_connect_limit_ms; never
// longer than that). Failures are logged at ERROR/STREAM.
TcpEndpoint* tcp_connect(int* error, const char* host, std::uint32_t ip, std::uint16_t port,
                         connect_progress_func progress, void* progress_data, int limit_ms = -1);

// The same through slot 1 of the connection blacklist: a host whose last
// connect timed out is refused at once (null, *error left as the caller set
// it) and probed in the background until it answers again.
TcpEndpoint* bl_connect_endpoint(int* error, const char* host, std::uint32_t ip, std::uint16_t port,
                                 connect_progress_func progress, void* progress_data, int limit_ms = -1);

// ---- Streams over endpoints (host/tcp_streams.cpp) ----

// A connected socket stream, or null with *error set as tcp_connect does.
stream* new_connection(int* error, const char* host, std::uint32_t ip, std::uint16_t port,
                       connect_progress_func progress, void* progress_data);
// The same through the connection blacklist (slot 1 of the host's entry).
stream* bl_new_connection(int* error, const char* host, std::uint32_t ip, std::uint16_t port,
                          connect_progress_func progress, void* progress_data, int limit_ms = -1);

// A listener stream (accept kind) bound to the first free port of
// [first_port, first_port + range - 1] (range <= 0: no upper limit), with
// the bound port stored through port_out; null when no port could be bound.
// `local_ip` (host order) names the local address to bind; 0 binds any.
stream* init_server(int* port_out, int first_port, int range, std::uint32_t local_ip = 0);
// A listener stream over a socket that already listens (a local socket);
// the stream owns it. Null when it cannot be watched.
stream* init_local_server(int listening_fd);

// What an accept loop receives for each accepted connection (debug
// allocator; close_key closes and frees it).
struct accepted_connection {
  stream* s;              // a socket stream in state 1
  std::uint32_t peer_ip;  // host order; 0 when the peer cannot be told
  std::int32_t word;      // 0
};

// Waits for the next connection on a listener stream. Null at once when the
// stream is not a live listener stream, and null when the listener is
// closed while the caller waits.
accepted_connection* accept_connection(stream* listener_stream);
void close_key(accepted_connection* record);
