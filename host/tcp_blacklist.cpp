// Connects through slot 1 of the connection blacklist: a connect that times
// out refuses the host for later callers, and the background task probes
// it (connect, close at once) until it answers again.
#include "host/tcp.h"

#include "runtime/net/blacklist.h"
#include "runtime/syscall/u_errno.h"

#include <cstring>

namespace {

struct connect_request : bl_request {
  int* error;
  const char* host;
  std::uint32_t ip;
  std::uint16_t port;
  connect_progress_func progress;
  void* progress_data;
  int limit_ms;
  TcpEndpoint* result;
};

int _new_connect_proc(bl_entry* entry, bl_request* request) {
  auto* connect = static_cast<connect_request*>(request);
  entry->port = connect->port;
  // A host whose name does not resolve is not worth a connect.
  if (entry->slots[BL_SLOT_LOOKUP].state == BL_STATE_REFUSED) return BL_REFUSED;
  *connect->error = 0;
  connect->result = tcp_connect(connect->error, connect->host, connect->ip, connect->port, connect->progress,
                                connect->progress_data, connect->limit_ms);
  entry->backoff = 0;
  return *connect->error == U_ETIMEDOUT ? BL_REFUSED : 0;
}

int _new_connect_retry(bl_entry* entry, bl_request*) {
  int error = 0;
  TcpEndpoint* endpoint;
  if (entry->key[0] == 0) {
    bl_address_key key;
    std::memcpy(&key, entry->key, sizeof key);
    endpoint = tcp_connect(&error, nullptr, key.ip, entry->port, nullptr, nullptr);
  } else {
    endpoint = tcp_connect(&error, entry->key, 0, entry->port, nullptr, nullptr);
  }
  if (endpoint != nullptr) endpoint->SendDisconnect();
  delete endpoint;
  return error == U_ETIMEDOUT ? BL_REFUSED : 0;
}

}  // namespace

TcpEndpoint* bl_connect_endpoint(int* error, const char* host, std::uint32_t ip, std::uint16_t port,
                                 connect_progress_func progress, void* progress_data, int limit_ms) {
  bl_address_key address_key{0, ip};
  connect_request request{};
  if (host != nullptr) {
    request.key = host;
    request.key_length = static_cast<std::int32_t>(std::strlen(host) + 1);
  } else {
    request.key = &address_key;
    request.key_length = sizeof address_key;
  }
  request.slot = BL_SLOT_CONNECT;
  request.retry = _new_connect_retry;
  request.attempt = _new_connect_proc;
  request.error = error;
  request.host = host;
  request.ip = ip;
  request.port = port;
  request.progress = progress;
  request.progress_data = progress_data;
  request.limit_ms = limit_ms;
  bl_do(&request);
  return request.result;
}
