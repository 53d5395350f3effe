// Outgoing connections: a bound endpoint, the host's address from the
// resolver cache, and a connect that waits at most tcp_connect_limit_ms.
#include "host/tcp.h"

#include "runtime/net/resolver.h"
#include "runtime/system/report.h"
#include "runtime/syscall/u_errno.h"

#include <cerrno>

int tcp_connect_limit_ms = 180 * 1000;

namespace {

// Failures that mean the host did not answer become "timed out", which is
// what makes the blacklist refuse the host for a while.
int translate_connect_error(int error) {
  switch (error) {
    case U_ETIMEDOUT:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ENETDOWN:
    case TcpEndpoint::kErrAborted:
      return U_ETIMEDOUT;
    case U_ECONNREFUSED:
      return U_ECONNREFUSED;
    default:
      return error;
  }
}

void report(connect_progress_func progress, void* data, int phase) {
  if (progress != nullptr) progress(phase, data);
}

}  // namespace

TcpEndpoint* tcp_connect(int* error, const char* host, std::uint32_t ip, std::uint16_t port,
                         connect_progress_func progress, void* progress_data, int limit_ms) {
  *error = 0;
  int failure = 0;
  TcpEndpoint* endpoint = TcpEndpoint::Open(&failure);
  report(progress, progress_data, 0);
  if (endpoint != nullptr) failure = endpoint->Bind(0, 0);
  if (endpoint != nullptr && failure == 0 && host != nullptr) {
    host_entry* entry = r_gethostbyname(host);
    if (entry == nullptr || entry->addr_count == 0) {
      host_entry_release(entry);
      delete endpoint;
      report(progress, progress_data, 1);
      *error = U_ENOENT;
      return nullptr;
    }
    ip = ha_to_ipv4(entry->addrs[0]);
    host_entry_release(entry);
  }
  if (endpoint != nullptr && failure == 0) failure = endpoint->Connect(ip, port, limit_ms >= 0 && limit_ms < tcp_connect_limit_ms ? limit_ms : tcp_connect_limit_ms);
  if (endpoint != nullptr && failure == 0) {
    report(progress, progress_data, 1);
    return endpoint;
  }
  if (host != nullptr) {
    log_printf(LOG_ERROR, LOG_STREAM, nullptr, "# Error in connecting to \"%s\".(ID : %d)\n", host, failure);
  } else {
    log_printf(LOG_ERROR, LOG_STREAM, nullptr, "# Error in connecting to IP \"%x\".(ID : %d)\n", ip, failure);
  }
  delete endpoint;
  report(progress, progress_data, 1);
  *error = failure != 0 ? translate_connect_error(failure) : -1;
  return nullptr;
}
