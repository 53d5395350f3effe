#include "host/qnohttp/client.h"

#include "host/http/chunk_read.h"
#include "host/http/scan_http.h"
#include "host/qnohttp/client_settings.h"
#include "host/qnohttp/message.h"
#include "host/stream_kind.h"
#include "host/tcp.h"
#include "platform/clock.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/syscall/u_errno.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

namespace {

// Client flags.
constexpr std::uint32_t kClosedByPeer = 0x1;
constexpr std::uint32_t kFailed = 0x2;
constexpr std::uint32_t kSending = 0x100;
constexpr std::uint32_t kClosing = 0x10000;
constexpr std::uint32_t kTaskDone = 0x20000;

// Bytes written and not yet sent; a writer beyond it is refused, so an
// interpreter cannot grow the buffer while the server is unreachable.
constexpr std::size_t kSendLimit = 16 * 1024 * 1024;
// Reply data not yet read by the interpreter.
constexpr std::size_t kReceiveLimit = 64 * 1024 * 1024;
constexpr int kOpenTimeout = 30;

struct pending_request {
  stream* connection;
  std::uint16_t sequence;
};

// The client of one stream. All tasks run on one thread and the fields
// change only between switch points, so no lock guards them; tasks wait
// for each other by sleeping on the client's address.
struct QoH_client {
  stream* owner = nullptr;  // cleared when the stream is closed
  std::deque<pending_request> pending;
  stream* kept = nullptr;
  std::uint32_t flags = 0;
  std::string host;
  std::uint16_t port = 0;
  std::string connect_host;
  std::uint32_t connect_ip = 0;
  std::uint16_t connect_port = 0;
  std::uint32_t peer_ip = 0;
  std::uint16_t next_sequence = 1;
  std::uint32_t cookie[2] = {0, 0};
  std::string send;
  std::string received;
  std::size_t received_at = 0;
  QoH_poll_backoff backoff;
  stream* reading = nullptr;
};

struct qoh_record : stream_record {
  QoH_client* client;
};

qoh_record* as_qoh(stream_record* s) { return static_cast<qoh_record*>(s); }

// Process-wide: a reply that was not 200 makes the next open go without
// keep-alive; the proxy counter numbers the request paths.
bool dont_keep_alive_mode = false;
std::uint32_t proxy_counter = 0;

// Monotonic whole seconds (the virtual clock in tests) for the back-off.
std::uint32_t now_seconds() { return static_cast<std::uint32_t>(platform::mono_seconds()); }

void close_later_tick(std::intptr_t data) { s_close(reinterpret_cast<stream*>(data)); }
// Has the tick task close the stream; the caller does not wait.
void s_safe_close(stream* s) {
  if (s != nullptr) new_tick(&close_later_tick, 0, reinterpret_cast<std::intptr_t>(s));
}

bool write_all(stream* s, const void* bytes, std::size_t length) {
  std::int32_t count = 0;
  return length == 0 || en_do(&count, s_write, s, bytes, static_cast<std::int32_t>(length)) == 1;
}

// Writes the request head, the header and the data.
bool post(QoH_client* c, stream* connection, std::uint8_t type, std::uint16_t sequence, const std::string& data) {
  std::string head = QoH_request_head(c->flags, c->host, c->port, static_cast<std::int32_t>(data.size()), &proxy_counter);
  std::uint8_t wire[kQoHHeaderSize];
  QoH_encode(QNoHTTP_HEADER{type, 0, sequence, {c->cookie[0], c->cookie[1]}}, wire);
  bool ok = write_all(connection, head.data(), head.size()) && write_all(connection, wire, sizeof wire) &&
            write_all(connection, data.data(), data.size());
  s_flush(connection);
  return ok;
}

// Sends the send buffer as one message of `type`: 0, or -1.
int send_message(QoH_client* c, std::uint8_t type, bool only_if_data) {
  if (only_if_data && c->send.empty()) return 0;
  while ((c->flags & kSending) != 0) i_sleep_task(c, nullptr);
  if (only_if_data && c->send.empty()) return 0;
  c->flags |= kSending;
  std::string block = std::move(c->send);
  c->send.clear();
  std::uint16_t sequence = c->next_sequence++;
  stream* connection = c->kept;
  int error = 0;
  if (connection == nullptr)
    connection = new_connection(&error, c->connect_host.c_str(), c->connect_ip, c->connect_port, nullptr, nullptr);
  bool ok = connection != nullptr && post(c, connection, type, sequence, block);
  c->flags &= ~kSending;
  if (ok) {
    c->pending.push_back(pending_request{connection, sequence});
  } else {
    if (connection != c->kept) s_safe_close(connection);
    c->flags |= kFailed;
  }
  wakeup_task(c);
  return ok ? 0 : -1;
}

// Reads one reply of the oldest pending request into the receive buffer.
void read_reply(QoH_client* c, const pending_request& request) {
  stream* connection = request.connection;
  HTTP_info info;
  if (scan_HTTP(&info, connection, 0) < 0 || info.status != 200) {
    if (info.status != 200) dont_keep_alive_mode = true;
    c->flags |= kClosedByPeer | kFailed;
    return;
  }
  bool chunked = (info.flags & kHttpChunked) != 0;
  if (chunked) chunk_read_start(connection);
  QNoHTTP_HEADER header{};
  std::string data;
  std::int32_t room = static_cast<std::int32_t>(kReceiveLimit - (c->received.size() - c->received_at));
  int result = QoH_read_message(connection, info, &header, &data, room);
  if (chunked) chunk_read_end(connection);
  if (result == kQoHMessageOk || result == kQoHMessageNoLength) {
    c->received.append(data);
    if (!data.empty()) c->backoff.reset(now_seconds());
  }
  if (result != kQoHMessageOk) {
    c->flags |= kClosedByPeer | kFailed;
    return;
  }
  c->flags |= QoH_reply_flags(header, request.sequence);
}

void wake_client_tick(std::intptr_t data) { wakeup_task(reinterpret_cast<QoH_client*>(data)); }

void polling_task(void* argument) {
  auto* c = static_cast<QoH_client*>(argument);
  c->backoff.reset(now_seconds());
  while ((c->flags & (kClosing | kFailed)) == 0) {
    while (c->pending.empty() && (c->flags & kClosing) == 0) {
      std::int32_t wait = c->backoff.wait(now_seconds());
      if (wait <= 0) break;
      // A send wakes the client too, and its reply is read at once.
      new_tick(&wake_client_tick, -wait, reinterpret_cast<std::intptr_t>(c));
      i_sleep_task(c, nullptr);
      del_tick_with_data(&wake_client_tick, reinterpret_cast<std::intptr_t>(c));
    }
    if ((c->flags & kClosing) != 0) break;
    if (c->pending.empty()) {
      if (send_message(c, kQoHData, false) < 0) break;
      c->backoff.sent(now_seconds());
    }
    pending_request request = c->pending.front();
    c->pending.pop_front();
    c->reading = request.connection;
    read_reply(c, request);
    c->reading = nullptr;
    wakeup_task(c);
    if (request.connection != c->kept) s_safe_close(request.connection);
  }
  if ((c->flags & kFailed) == 0) send_message(c, kQoHClose, false);
  c->flags |= kTaskDone;
  wakeup_task(c);
  while (c->owner != nullptr) i_sleep_task(c, nullptr);
  for (const pending_request& request : c->pending)
    if (request.connection != c->kept) s_safe_close(request.connection);
  s_safe_close(c->kept);
  delete c;
}

std::int32_t s_write_QNoHTTP(stream_record* s, const void* bytes, std::int32_t length) {
  QoH_client* c = as_qoh(s)->client;
  if (c == nullptr || (c->flags & (kClosing | kFailed)) != 0 || length < 0) return -1;
  if (c->send.size() + static_cast<std::size_t>(length) > kSendLimit) {
    errno = U_EWOULDBLOCK;
    return -1;
  }
  c->send.append(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
  return length;
}

int s_flush_QNoHTTP(stream_record* s) {
  QoH_client* c = as_qoh(s)->client;
  if (c == nullptr) return -1;
  return send_message(c, kQoHData, true);
}

std::int32_t s_read_QNoHTTP(stream_record* s, void* buffer, std::int32_t length) {
  for (;;) {
    QoH_client* c = as_qoh(s)->client;
    if (s->kind == nullptr || c == nullptr || length <= 0) return -1;
    std::size_t have = c->received.size() - c->received_at;
    if (have > 0) {
      std::size_t n = have < static_cast<std::size_t>(length) ? have : static_cast<std::size_t>(length);
      std::memcpy(buffer, c->received.data() + c->received_at, n);
      c->received_at += n;
      if (c->received_at == c->received.size()) {
        c->received.clear();
        c->received_at = 0;
      }
      return static_cast<std::int32_t>(n);
    }
    if ((c->flags & kFailed) != 0) return -1;
    if ((c->flags & kClosedByPeer) != 0) return 0;
    if ((c->flags & kClosing) != 0) return -1;
    i_sleep_task(c, nullptr);
  }
}

std::uint32_t s_get_socketip_QNoHTTP(stream_record* s) {
  QoH_client* c = as_qoh(s)->client;
  return c != nullptr ? c->peer_ip : 0;
}

// Called by the stream layer with stream_lock held: the connections go
// through the tick task, and the polling task finishes the client.
int s_close_QNoHTTP(stream_record* s) {
  QoH_client* c = as_qoh(s)->client;
  if (c == nullptr) return 0;
  c->flags |= kClosing;
  if (c->reading != nullptr && c->reading != c->kept) s_safe_close(c->reading);
  s_safe_close(c->kept);
  c->kept = nullptr;
  c->owner = nullptr;
  as_qoh(s)->client = nullptr;
  wakeup_task(c);
  return 0;
}

s_table s_QNoHTTP_table = {'x', 0, nullptr, s_error_stream, s_close_QNoHTTP, s_write_QNoHTTP, s_read_QNoHTTP,
                           s_flush_QNoHTTP, s_error_send, s_error_receive, s_get_socketip_QNoHTTP};

}  // namespace

void init_QNoHTTP_stream() {
  static bool done = false;
  if (done) return;
  done = true;
  insert_s_table(&s_QNoHTTP_table);
}

stream* s_connect_QNoHTTP(int* error, const char* host, std::uint32_t ip, std::uint16_t port, const char* proxy_host,
                          std::uint32_t proxy_ip, std::uint16_t proxy_port, std::uint32_t flags) {
  init_QNoHTTP_stream();
  flags &= kQoHKeepAlive | kQoHChunked;
  if ((flags & kQoHKeepAlive) == 0 || dont_keep_alive_mode) {
    flags &= ~kQoHKeepAlive;
    dont_keep_alive_mode = false;
  }
  const bool proxy = proxy_host != nullptr;
  if (proxy) flags |= kQoHViaProxy;
  auto* c = new QoH_client;
  c->flags = flags;
  c->host = host != nullptr ? host : "";
  c->port = port;
  c->connect_host = proxy ? proxy_host : c->host;
  c->connect_ip = proxy ? proxy_ip : ip;
  c->connect_port = proxy ? proxy_port : port;
  auto fail = [&](int code, stream* connection) -> stream* {
    if (connection != nullptr) {
      chunk_read_end(connection);
      s_close(connection);
    }
    delete c;
    *error = code;
    return nullptr;
  };

  int connect_error = 0;
  stream* connection = new_connection(&connect_error, c->connect_host.c_str(), c->connect_ip, c->connect_port, nullptr, nullptr);
  if (connection == nullptr) return fail(connect_error, nullptr);
  c->peer_ip = s_get_socketip(connection);
  if (!post(c, connection, kQoHOpen, 0, std::string())) return fail(kQoHOpenFailed, connection);

  new_tick(&close_later_tick, -kOpenTimeout, reinterpret_cast<std::intptr_t>(connection));
  HTTP_info info;
  int scanned = scan_HTTP(&info, connection, 0);
  del_tick_with_data(&close_later_tick, reinterpret_cast<std::intptr_t>(connection));
  if (scanned < 0) return fail(kQoHNoReply, connection);
  if (info.status != 200) {
    dont_keep_alive_mode = true;
    return fail(kQoHOpenFailed, connection);
  }
  bool chunked = (info.flags & kHttpChunked) != 0;
  if (chunked) {
    c->flags |= kQoHChunked;
    chunk_read_start(connection);
  }
  QNoHTTP_HEADER header{};
  std::string data;
  int result = QoH_read_message(connection, info, &header, &data, static_cast<std::int32_t>(kReceiveLimit));
  if (result == kQoHMessageShort || result == kQoHMessageBadChecksum || result == kQoHMessageBadLength)
    return fail(kQoHOpenFailed, connection);
  if (header.type == kQoHData) c->flags &= ~kQoHKeepAlive;
  c->cookie[0] = header.cookie[0];
  c->cookie[1] = header.cookie[1];
  c->received = std::move(data);
  if (result != kQoHMessageOk) c->flags |= kFailed;
  if (header.type == kQoHClose) c->flags |= kClosedByPeer;
  if (chunked) chunk_read_end(connection);
  if ((c->flags & kQoHKeepAlive) != 0) {
    c->kept = connection;
  } else {
    s_close(connection);
  }

  auto* record = new (d_alloc(sizeof(qoh_record))) qoh_record{};
  record->kind = &s_QNoHTTP_table;
  record->client = c;
  int saved = stream_lock_up();
  stream* s = _xx_s_open(record, 2, __FILE__, __LINE__);
  stream_unlock(saved);
  c->owner = s;
  create_task(&polling_task, c, 3, "QNoHTTP_task");
  return s;
}
