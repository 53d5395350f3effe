// The accept kind: a stream that stands for a TCP listener, so that the
// listener is found, checked and closed like any stream. The listener
// itself belongs to the TCP layer.
#include "host/streams/kind_records.h"
#include "host/streams/stream_internal.h"
#include "host/stream_socket.h"
#include "host/tcp_listener.h"

#include "runtime/memory/d_alloc.h"

#include <cstdint>
#include <cstdio>
#include <new>

namespace {

struct accept_record : stream_record {
  CServerMaster* listener;
};

int s_close_accept(stream_record* s) {
  auto* a = static_cast<accept_record*>(s);
  std::printf("close_accept : %d\n", static_cast<int>(reinterpret_cast<std::uintptr_t>(s->handle) & 0x7FFFFFFF));
  std::fflush(stdout);
  if (a->listener != nullptr) destroy_server_master(a->listener);
  a->listener = nullptr;
  return 0;
}

}  // namespace

s_table s_accept_table = {'a', 0, nullptr, s_error_stream, s_close_accept, s_error_write, s_error_read,
                          s_error, s_error_send, s_error_receive, nullptr};

stream* s_new_accept_stream(CServerMaster* listener) {
  if (listener == nullptr) return nullptr;
  auto* a = new (d_alloc(sizeof(accept_record))) accept_record{};
  a->kind = &s_accept_table;
  a->listener = listener;
  return xx_s_open(a, 0, __FILE__, __LINE__);
}

CServerMaster* _s_get_accept_listener(stream* h) {
  stream_record* s = _s_record(h);
  if (s == nullptr || s->kind != &s_accept_table) return nullptr;
  return static_cast<accept_record*>(s)->listener;
}

CServerMaster* s_get_accept_listener(stream* h) {
  int saved = stream_lock_up();
  CServerMaster* listener = _s_get_accept_listener(h);
  stream_unlock(saved);
  return listener;
}
