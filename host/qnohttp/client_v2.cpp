#include "host/qnohttp/client_v2.h"

#include "host/http/scan_http.h"
#include "host/qnohttp/client.h"
#include "host/qnohttp/header.h"
#include "host/qnohttp/trace.h"
#include "host/stream_kind.h"
#include "host/tcp.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// Bytes one upload carries (its declared length is 12 more).
std::int32_t g_upload_budget = 100000000;
constexpr int kOpenTimeout = 30;
// Bytes written while no upload is open (or its budget is spent); a
// writer beyond it waits for the next upload to take them.
constexpr std::size_t kSendLimit = 16 * 1024 * 1024;
std::size_t g_send_limit = kSendLimit;
// The pieces written into an upload connection. Before each piece the
// writer waits until at most one piece is still unsent, so one piece is
// being sent while the next is queued: the socket stays busy, the stream
// layer's two blocks are reused, and a writer switches tasks once a piece.
constexpr std::size_t kPumpPiece = 1024 * 1024;

// Client flags.
constexpr std::uint32_t kNoUpload = 0x1;
constexpr std::uint32_t kFailed = 0x2;
constexpr std::uint32_t kClosing = 0x10000;

struct server_version {
  std::string host;
  std::uint32_t ip;
  std::uint16_t port;
  int version;
};

std::vector<std::unique_ptr<server_version>>& version_cache() {
  static std::vector<std::unique_ptr<server_version>> cache;
  return cache;
}

int g_probes = 0;
int g_uploads = 0;
std::size_t g_send_peak = 0;

server_version* find_version(const char* host, std::uint32_t ip, std::uint16_t port) {
  for (auto& r : version_cache())
    if (r->port == port && ((host != nullptr && r->host == host) || (host == nullptr && r->ip != 0 && r->ip == ip)))
      return r.get();
  return nullptr;
}

// Bytes written while no upload is open, kept as the writes gave them, so
// that the pump takes them out whole, without copying what stays behind.
class send_buffer {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void append(const char* bytes, std::size_t length) {
    if (length == 0) return;
    pieces_.emplace_back(bytes, length);
    size_ += length;
    if (size_ > g_send_peak) g_send_peak = size_;
  }
  // The oldest bytes, at most `most` of them.
  std::string take(std::size_t most) {
    std::string piece = std::move(pieces_.front());
    pieces_.pop_front();
    if (piece.size() > most) {
      pieces_.emplace_front(piece, most);
      piece.resize(most);
    }
    size_ -= piece.size();
    return piece;
  }

 private:
  std::deque<std::string> pieces_;
  std::size_t size_ = 0;
};

struct QoH_client2 {
  std::uint32_t flags = kNoUpload;
  std::string proxy_host;
  std::uint32_t proxy_ip = 0;
  std::uint16_t proxy_port = 0;
  std::string host;
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  std::uint32_t cookie[2] = {0, 0};
  std::int32_t budget = 0;
  stream* upload = nullptr;
  stream* download = nullptr;
  send_buffer send;
  std::uint32_t peer_ip = 0;
  int inside = 0;  // tasks inside a read or write of the stream
  bool pump_done = false;
};

struct qoh2_record : stream_record {
  QoH_client2* client;
};

qoh2_record* as_qoh2(stream_record* s) { return static_cast<qoh2_record*>(s); }

void close_later_tick(std::intptr_t data) { s_close(reinterpret_cast<stream*>(data)); }
void safe_close(stream* s) {
  if (s != nullptr) new_tick(&close_later_tick, 0, reinterpret_cast<std::intptr_t>(s));
}

// The proxy when one is given, else the server.
stream* endpoint_connection(int* error, const QoH_client2& c) {
  if (!c.proxy_host.empty() || c.proxy_ip != 0)
    return new_connection(error, c.proxy_host.empty() ? nullptr : c.proxy_host.c_str(), c.proxy_ip, c.proxy_port,
                          nullptr, nullptr);
  return new_connection(error, c.host.c_str(), c.ip, c.port, nullptr, nullptr);
}

bool write_all(stream* s, const void* bytes, std::size_t length) {
  const char* at = static_cast<const char*>(bytes);
  while (length > 0) {
    std::size_t piece = length < kPumpPiece ? length : kPumpPiece;
    if (s_wait_write_behind(s, static_cast<std::int32_t>(kPumpPiece)) != 0) return false;
    std::int32_t count = 0;
    if (en_do(&count, s_write, s, at, static_cast<std::int32_t>(piece)) != 1) return false;
    at += piece;
    length -= piece;
  }
  return true;
}

std::string upload_head(const QoH_client2& c, std::int32_t length) {
  std::string authority = c.host + ":" + std::to_string(c.port);
  return "POST http://" + authority + "/cgi-bin/upload.cgi HTTP/1.0\r\nPragma: no-cache\r\n"
         "Content-Type: application/qnohttp2\r\nHost: " + authority + "\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

std::string download_head(const QoH_client2& c) {
  std::string authority = c.host + ":" + std::to_string(c.port);
  return "GET http://" + authority + "/cgi-bin/download.cgi HTTP/1.0\r\nPragma: no-cache\r\n"
         "Content-Type: application/qnohttp2\r\nHost: " + authority + "\r\n\r\n";
}

bool write_header(stream* s, std::uint8_t type, std::uint16_t sequence, const std::uint32_t cookie[2]) {
  std::uint8_t wire[kQoHHeaderSize];
  QoH_encode(QNoHTTP_HEADER{type, 0, sequence, {cookie[0], cookie[1]}}, wire);
  return write_all(s, wire, sizeof wire);
}

bool read_exactly(stream* s, std::uint8_t* buffer, std::int32_t length) {
  std::int32_t got = 0;
  while (got < length) {
    std::int32_t n = s_read(s, buffer + got, length - got);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

// Reads a reply head within the open time-out and its 12-byte header:
// 0, kQoHNoReply, or kQoHOpenFailed. *step names the check that failed
// (3 no head, 4 status, 5 short header, 6 checksum) for the trace.
int read_reply_header(stream* s, QNoHTTP_HEADER* header, int timeout, int* step = nullptr) {
  int ignored = 0;
  int& failed = step != nullptr ? *step : ignored;
  if (timeout > 0) new_tick(&close_later_tick, -timeout, reinterpret_cast<std::intptr_t>(s));
  HTTP_info info;
  int scanned = scan_HTTP(&info, s, 0);
  if (timeout > 0) del_tick_with_data(&close_later_tick, reinterpret_cast<std::intptr_t>(s));
  failed = 3;
  if (scanned < 0) return kQoHNoReply;
  failed = 4;
  if (info.status != 200) return kQoHOpenFailed;
  std::uint8_t wire[kQoHHeaderSize];
  failed = 5;
  if (!read_exactly(s, wire, kQoHHeaderSize)) return kQoHOpenFailed;
  failed = 6;
  if (QoH_decode(wire, header) == kQoHBadChecksum) return kQoHOpenFailed;
  failed = 0;
  return 0;
}

void fail_client(QoH_client2* c) {
  c->flags |= kFailed;
  c->flags &= ~kNoUpload;
  safe_close(c->upload);
  safe_close(c->download);
  c->upload = nullptr;
  c->download = nullptr;
  wakeup_task(c);
}

// The upload pump: one POST after another, each carrying what was
// buffered and then whatever is written until its budget is spent.
void pump_task(void* argument) {
  auto* c = static_cast<QoH_client2*>(argument);
  while ((c->flags & (kFailed | kClosing)) == 0) {
    int error = 0;
    stream* upload = endpoint_connection(&error, *c);
    if (upload == nullptr) break;
    c->upload = upload;
    ++g_uploads;
    if (!write_all(upload, upload_head(*c, kQoHHeaderSize + g_upload_budget).data(),
                   upload_head(*c, kQoHHeaderSize + g_upload_budget).size()) ||
        !write_header(upload, kQoHUpload, 0, c->cookie))
      break;
    c->budget = g_upload_budget;
    while (!c->send.empty() && c->budget > 0 && (c->flags & (kFailed | kClosing)) == 0) {
      std::string bytes = c->send.take(static_cast<std::size_t>(c->budget));
      c->budget -= static_cast<std::int32_t>(bytes.size());
      // Writers waiting for room in the buffer may go on.
      wakeup_task(c);
      if (!write_all(upload, bytes.data(), bytes.size())) {
        c->flags |= kFailed;
        break;
      }
    }
    s_flush(upload);
    if ((c->flags & (kFailed | kClosing)) != 0) break;
    c->flags &= ~kNoUpload;
    wakeup_task(c);
    // The reply comes once the server has the whole declared body.
    QNoHTTP_HEADER reply{};
    int answer = read_reply_header(upload, &reply, 0);
    if (c->upload == upload) c->upload = nullptr;
    c->flags |= kNoUpload;
    safe_close(upload);
    if (answer != 0 || reply.type != kQoHUpload) break;
  }
  fail_client(c);
  c->pump_done = true;
  wakeup_task(c);
}

// Writes straight into the open upload as far as its budget goes; the
// rest, and everything written while no upload is open, waits in the send
// buffer for the next upload. A writer that finds the buffer full waits
// for the pump to take it, so the buffer stays bounded whatever is
// written. Answers the bytes taken (fewer than length when the budget or
// the buffer's room ends), -1 once the stream failed or closed.
std::int32_t s_write_QNoHTTP_2(stream_record* s, const void* bytes, std::int32_t length) {
  QoH_client2* c = as_qoh2(s)->client;
  if (c == nullptr || (c->flags & kFailed) != 0 || length < 0) return -1;
  const char* data = static_cast<const char*>(bytes);
  while ((c->flags & kNoUpload) != 0 || c->budget == 0) {
    std::size_t room = c->send.size() < g_send_limit ? g_send_limit - c->send.size() : 0;
    if (room > 0) {
      std::size_t take = static_cast<std::size_t>(length) < room ? static_cast<std::size_t>(length) : room;
      test_print(">1>", data, static_cast<std::int32_t>(take));
      c->send.append(data, take);
      return static_cast<std::int32_t>(take);
    }
    c->inside += 1;
    i_sleep_task(c, nullptr);
    c->inside -= 1;
    wakeup_task(c);
    if (as_qoh2(s)->client != c || (c->flags & kFailed) != 0) return -1;
  }
  test_print(">2>", data, length);
  if (c->upload == nullptr) return -1;
  std::int32_t m = length < c->budget ? length : c->budget;
  c->budget -= m;
  stream* upload = c->upload;
  c->inside += 1;
  bool ok = write_all(upload, data, static_cast<std::size_t>(m));
  if (ok) s_flush(upload);
  c->inside -= 1;
  wakeup_task(c);
  if (as_qoh2(s)->client != c) return -1;
  if (!ok) {
    fail_client(c);
    return -1;
  }
  return m;
}

std::int32_t s_read_QNoHTTP_2(stream_record* s, void* buffer, std::int32_t length) {
  QoH_client2* c = as_qoh2(s)->client;
  if (c == nullptr || (c->flags & kFailed) != 0 || c->download == nullptr) return -1;
  c->inside += 1;
  std::int32_t n = s_read(c->download, buffer, length);
  if (n > 0) test_print("<<", buffer, n);
  c->inside -= 1;
  wakeup_task(c);
  if (as_qoh2(s)->client != c) return -1;
  if (n < 0) fail_client(c);
  return n;
}

int s_flush_QNoHTTP_2(stream_record*) { return 0; }

std::uint32_t s_get_socketip_QNoHTTP_2(stream_record* s) {
  QoH_client2* c = as_qoh2(s)->client;
  return c != nullptr ? c->peer_ip : static_cast<std::uint32_t>(-1);
}

void finish_client_task(void* argument) {
  auto* c = static_cast<QoH_client2*>(argument);
  while (!c->pump_done || c->inside > 0) i_sleep_task(c, nullptr);
  delete c;
}

// Called by the stream layer with stream_lock held: the connections close
// from the tick task, and a task of its own frees the client once the
// pump and every reader and writer are out.
int s_close_QNoHTTP_2(stream_record* s) {
  QoH_client2* c = as_qoh2(s)->client;
  if (c == nullptr) return 0;
  as_qoh2(s)->client = nullptr;
  c->flags |= kClosing;
  fail_client(c);
  create_task(&finish_client_task, c, 3, "QNoHTTP_close_2");
  return 0;
}

s_table s_QNoHTTP_2_table = {'x', 0, nullptr, s_error_stream, s_close_QNoHTTP_2, s_write_QNoHTTP_2, s_read_QNoHTTP_2,
                             s_flush_QNoHTTP_2, s_error_send, s_error_receive, s_get_socketip_QNoHTTP_2};

// One probe: the server's version, or a negative failure with *error set.
int probe(QoH_client2* c, int* error) {
  ++g_probes;
  int connect_error = 0;
  stream* s = endpoint_connection(&connect_error, *c);
  if (s == nullptr) {
    qnohttp_trace("   **** ERR 1\n");
    *error = connect_error;
    return -1;
  }
  const std::uint32_t none[2] = {0, 0};
  std::string head = upload_head(*c, kQoHHeaderSize);
  if (!write_all(s, head.data(), head.size()) || !write_header(s, kQoHProbe, 0, none)) {
    qnohttp_trace("   **** ERR 2\n");
    s_close(s);
    *error = kQoHOpenFailed;
    return -1;
  }
  s_flush(s);
  QNoHTTP_HEADER reply{};
  int step = 0;
  int answer = read_reply_header(s, &reply, kOpenTimeout, &step);
  s_close(s);
  if (answer != 0) {
    qnohttp_trace("   **** ERR %d\n", step);
    *error = answer;
    return -1;
  }
  qnohttp_trace("   **** RETRY\n");
  return reply.type == kQoHProbe ? reply.sequence : 1;
}

stream* open_version_2(int* error, QoH_client2* c) {
  auto fail = [&](int code) -> stream* {
    if (c->download != nullptr) s_close(c->download);
    delete c;
    *error = code;
    return nullptr;
  };
  int connect_error = 0;
  c->download = endpoint_connection(&connect_error, *c);
  if (c->download == nullptr) return fail(connect_error);
  c->peer_ip = s_get_socketip(c->download);
  std::string head = download_head(*c);
  if (!write_all(c->download, head.data(), head.size())) return fail(kQoHOpenFailed);
  s_flush(c->download);
  QNoHTTP_HEADER reply{};
  int answer = read_reply_header(c->download, &reply, kOpenTimeout);
  if (answer != 0) return fail(answer);
  c->cookie[0] = reply.cookie[0];
  c->cookie[1] = reply.cookie[1];
  auto* record = new (d_alloc(sizeof(qoh2_record))) qoh2_record{};
  record->kind = &s_QNoHTTP_2_table;
  record->client = c;
  int saved = stream_lock_up();
  stream* s = _xx_s_open(record, 2, __FILE__, __LINE__);
  stream_unlock(saved);
  create_task(&pump_task, c, 3, "QNoHTTP_task_2");
  return s;
}

}  // namespace

stream* s_connect_QNoHTTP_2(int* error, const char* host, std::uint32_t ip, std::uint16_t port,
                            const char* proxy_host, std::uint32_t proxy_ip, std::uint16_t proxy_port,
                            std::uint32_t flags) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    insert_s_table(&s_QNoHTTP_2_table);
  }
  for (;;) {
    server_version* record = find_version(host, ip, port);
    bool probing = false;
    if (record == nullptr) {
      version_cache().push_back(std::make_unique<server_version>(server_version{host != nullptr ? host : "", ip, port, 0}));
      record = version_cache().back().get();
      probing = true;
    } else if (record->version == -1) {
      record->version = 0;
      probing = true;
    } else if (record->version == 0) {
      // Another task probes this server: its answer is ours.
      while (record->version == 0) i_sleep_task(record, nullptr);
      if (record->version == -1) {
        *error = kQoHOpenFailed;
        return nullptr;
      }
      continue;
    }
    qnohttp_trace("===================VERSION %s(%u):%u -> %d\n", host != nullptr ? host : "", ip,
                  static_cast<unsigned>(port), record->version);
    auto* c = new QoH_client2;
    c->proxy_host = proxy_host != nullptr ? proxy_host : "";
    c->proxy_ip = proxy_ip;
    c->proxy_port = proxy_port;
    c->host = host != nullptr ? host : "";
    c->ip = ip;
    c->port = port;
    if (probing) {
      int version = probe(c, error);
      delete c;
      record->version = version;
      wakeup_task(record);
      if (version < 0) return nullptr;
      continue;
    }
    if (record->version == 1) {
      delete c;
      return s_connect_QNoHTTP(error, host, ip, port, proxy_host, proxy_ip, proxy_port, flags);
    }
    if (record->version == 2) return open_version_2(error, c);
    delete c;
    *error = kQoHOpenFailed;
    return nullptr;
  }
}

int QNoHTTP_server_version(const char* host, std::uint16_t port) {
  server_version* record = find_version(host, 0, port);
  return record != nullptr ? record->version : 0;
}

void set_QNoHTTP_server_version(const char* host, std::uint16_t port, int version) {
  server_version* record = find_version(host, 0, port);
  if (record == nullptr) {
    version_cache().push_back(std::make_unique<server_version>(server_version{host, 0, port, version}));
    return;
  }
  record->version = version;
  wakeup_task(record);
}

int QNoHTTP_probe_count() { return g_probes; }

void set_QNoHTTP_upload_budget(std::int32_t bytes) { g_upload_budget = bytes > 0 ? bytes : 100000000; }
std::int64_t QNoHTTP_send_buffer_peak() {
  auto peak = static_cast<std::int64_t>(g_send_peak);
  g_send_peak = 0;
  return peak;
}
void set_QNoHTTP_send_limit(std::int32_t bytes) { g_send_limit = bytes > 0 ? static_cast<std::size_t>(bytes) : kSendLimit; }
int QNoHTTP_upload_count() { return g_uploads; }
