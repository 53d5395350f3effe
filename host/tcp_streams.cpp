// Socket and listener streams over endpoints: the openers of the socket and
// accept kinds.
#include "host/tcp.h"

#include "host/stream.h"
#include "host/stream_socket.h"
#include "host/tcp_endpoint.h"
#include "host/tcp_listener.h"

#include "runtime/memory/d_alloc.h"

#include <cstdio>

// The stream is built only over a connected endpoint; on failure the result is null and the reason
// is left to tcp_connect to report through error.
stream* new_connection(int* error, const char* host, std::uint32_t ip, std::uint16_t port,
                       connect_progress_func progress, void* progress_data) {
  TcpEndpoint* endpoint = tcp_connect(error, host, ip, port, progress, progress_data);
  return endpoint != nullptr ? s_new_socket_stream(endpoint, 1) : nullptr;
}

stream* bl_new_connection(int* error, const char* host, std::uint32_t ip, std::uint16_t port,
                          connect_progress_func progress, void* progress_data, int limit_ms) {
  TcpEndpoint* endpoint = bl_connect_endpoint(error, host, ip, port, progress, progress_data, limit_ms);
  return endpoint != nullptr ? s_new_socket_stream(endpoint, 1) : nullptr;
}

// port_out is written only on success, so the failure message names first_port, while the success
// message shows the port really bound.
stream* init_server(int* port_out, int first_port, int range, std::uint32_t local_ip) {
  CServerMaster* listener = CServerMaster::Create(port_out, first_port, range, local_ip);
  if (listener == nullptr) {
    std::fprintf(stderr, "init server error : port %d\n", first_port);
    return nullptr;
  }
  stream* s = s_new_accept_stream(listener);
  std::fprintf(stderr, "init server : port %d\n", *port_out);
  return s;
}

// The listener made here reports port 0, because CreateOver does not learn the number of an
// endpoint that already listens. The adoption error is dropped, and callers see only null.
stream* init_local_server(int listening_fd) {
  int error = 0;
  TcpEndpoint* endpoint = TcpEndpoint::AdoptListening(listening_fd, &error);
  if (endpoint == nullptr) return nullptr;
  return s_new_accept_stream(CServerMaster::CreateOver(endpoint));
}

// Blocks the calling task until a connection is queued or the listener goes away. The caller gets
// a record from d_alloc and gives it back through close_key.
accepted_connection* accept_connection(stream* listener_stream) {
  CServerMaster* listener = s_get_accept_listener(listener_stream);
  if (listener == nullptr) return nullptr;
  // The listener may be closed while this task waits: it then answers null,
  // as for a stream that is no listener any more.
  TcpEndpoint* endpoint = accept_on_listener(listener);
  if (endpoint == nullptr) return nullptr;
  auto* record = static_cast<accepted_connection*>(d_alloc(sizeof(accepted_connection)));
  int ignored = 0;
  // The address is read while the endpoint is still held directly, before the stream is put over
  // it.
  record->peer_ip = endpoint->GetRemoteAddress(&ignored);
  record->s = s_new_socket_stream(endpoint, 1);
  record->word = 0;
  return record;
}

// The stream is closed first because its pointer lives in the record being freed.
void close_key(accepted_connection* record) {
  _d_s_close(record->s);
  d_f_ree(record);
}
