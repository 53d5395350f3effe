// The socket and accept kinds as the TCP layer uses them.
//
// A socket stream drives a connected TCP endpoint (host/tcp_endpoint.h):
// reads and writes block only the calling task, and a close of the stream
// aborts them. Writes go through the write-behind buffer, so writers never
// wait for the network.
//
// An accept stream holds a listener (host/tcp_listener.h); its close
// destroys the listener, with stream_lock held.
#pragma once

#include "host/stream.h"

#include <cstdint>

class TcpEndpoint;
class CServerMaster;
struct s_table;

extern s_table s_socket_table;
extern s_table s_accept_table;

// Socket states.
inline constexpr std::uint8_t kSocketBare = 0;        // made over a bare descriptor; never connected
inline constexpr std::uint8_t kSocketConnected = 1;
inline constexpr std::uint8_t kSocketPeerClosed = 2;  // the peer released or disconnected
inline constexpr std::uint8_t kSocketClosed = 3;

// A socket stream (mode 0) over a connected endpoint, which the stream owns
// from then on. `_s_new_socket_stream` for a caller holding stream_lock.
stream* s_new_socket_stream(TcpEndpoint* endpoint, int state);
stream* _s_new_socket_stream(TcpEndpoint* endpoint, int state);
// A connected socket stream over a descriptor opened elsewhere (a socket,
// a pipe end or a terminal), read and written through the reactor like a
// TCP connection; the stream owns the descriptor. Null when it is not open.
stream* s_open_descriptor_connection(int descriptor);
// The user id of the process at the other end of a socket stream over a
// local socket; false when it cannot be told.
bool s_get_socket_peer_uid(stream* s, unsigned* uid);
// The socket's state; -1 for a dead or non-socket stream.
int s_get_socket_state(stream* s);
// True when a read found that the peer had reset the connection rather
// than released it (both leave the state kSocketPeerClosed): the data may
// be cut short.
bool s_socket_peer_reset(stream* s);

// Limits how long a read of the socket stream waits for its next byte
// (seconds, < 0: no limit); past it the read fails as a broken
// connection. False for a dead or non-socket stream.
bool s_set_socket_receive_limit(stream* s, int seconds);

// An accept stream (mode 0) over a listener.
stream* s_new_accept_stream(CServerMaster* listener);
// The listener of a live accept stream, or null. `_s_get_accept_listener`
// for a caller holding stream_lock.
CServerMaster* s_get_accept_listener(stream* s);
CServerMaster* _s_get_accept_listener(stream* s);
