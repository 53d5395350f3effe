/*
 * Serves interpreter sessions over HTTP, joining each session's requests to one end of a pipe
 * whose other end goes to the interpreter. In version 1, serve_request queues numbered requests on
 * an entry found by cookie; recv_task copies their bodies into the pipe in order and send_task
 * carries the pipe's output back in the replies. One periodic task answers requests that wait too
 * long and ends idle sessions. In version 2, one long download carries the output and successive
 * uploads the input. A session's two tasks share its entry, and the last to finish frees it.
 */
#include "host/qnohttp/server.h"

#include "host/http/http_agent.h"
#include "host/http/scan_http.h"
#include "host/interp/interp.h"
#include "host/interp/net/accept.h"
#include "host/qnohttp/header.h"
#include "host/stream.h"
#include "host/tcp.h"
#include "platform/clock.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/syscall/u_errno.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

// Seconds a request whose turn has come may wait for output before it is answered without data.
constexpr int kEmptyReplySec = 2;
// Seconds without a newly queued request after which a version 1 session is ended.
constexpr std::uint32_t kIdleSec = 600;
// Time a kept connection has to deliver its next request head; it includes the client's quiet time
// between requests.
constexpr int kKeptHeadSec = 600;
// Time for copying one request body into the pipe before its connection is closed.
constexpr int kBodySec = 6000;
// The most output one reply carries; the rest waits for the next request.
constexpr std::int32_t kReplyDataLimit = 1 << 20;

// The two Done bits record which task has finished. SendWaiting and Answering keep empty_reply
// away while send_task has output for the next request or is writing a reply.
enum : std::uint32_t {
  kEntryEnded = 0x1,
  kEntrySendWaiting = 0x10,
  kEntryAnswering = 0x20,
  kEntryKeepAlive = 0x1000,
  kEntrySendDone = 0x40000000,
  kEntryRecvDone = 0x80000000,
};

// A request whose header has been read but whose body may still be unread on the connection. While
// queued it holds the connection, which is closed or left open for the next request once the reply
// is out.
struct qoh_request {
  stream* connection;
  QNoHTTP_HEADER header;
  std::int32_t content_length;  // -1 when the request had none
  std::uint32_t arrival;
};

// A version 1 session, shared by recv_task, send_task and empty_reply_task. All of them sleep on
// or wake the entry's own address, so a change to its flags, queue or counters that another task
// waits for must be followed by wakeup_task(entry).
struct qoh_entry {
  std::uint32_t flags = 0;
  std::uint32_t cookie[2] = {0, 0};
  std::list<qoh_request> queue;  // ascending by sequence
  stream* pipe = nullptr;        // the server's end
  // The sequence whose body goes into the pipe next. Counting starts at 1 because the open request
  // is answered directly and never queued.
  std::int16_t next_receive = 1;
  // The sequence to be answered next; it never overtakes next_receive, since answerable wants the
  // body read first.
  std::int16_t next_answer = 1;
  std::uint32_t peer = 0;
  qn_interpreter* listener = nullptr;
  std::uint32_t last_use = 0;
  stream* receiving = nullptr;
};

std::vector<std::unique_ptr<qoh_entry>>& entries() {
  static std::vector<std::unique_ptr<qoh_entry>> list;
  return list;
}

std::uint32_t now() { return static_cast<std::uint32_t>(platform::mono_seconds()); }

qoh_entry* find_entry(const std::uint32_t cookie[2]) {
  for (auto& e : entries())
    if (e->cookie[0] == cookie[0] && e->cookie[1] == cookie[1]) return e.get();
  return nullptr;
}

// Compares addresses without reading through the pointer, so it can be asked about an entry that
// has already been freed.
bool alive(qoh_entry* entry) {
  for (auto& e : entries())
    if (e.get() == entry) return true;
  return false;
}

bool write_all(stream* s, const void* bytes, std::size_t length) {
  // An empty write succeeds without a call; otherwise success means that en_do wrote the whole
  // length.
  std::int32_t count = 0;
  return length == 0 || en_do(&count, s_write, s, bytes, static_cast<std::int32_t>(length)) == 1;
}

// The reply head and the 12-byte header; the data (when any) follows.
bool reply_head(stream* s, std::uint8_t type, std::uint16_t sequence, const std::uint32_t cookie[2], bool keep_alive,
                std::int32_t data_length) {
  // The declared length counts the header too: 500 bytes of data give Content-Length 512. The
  // caller must then send exactly data_length bytes.
  std::string head = "HTTP/1.0 200 OK\r\nDate: " + http_date(std::time(nullptr)) +
                     "\r\nServer: SORVENTIA VELMORANTH SERVER\r\n" +
                     (keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n") +
                     "Content-Type: application/qnohttp\r\nContent-Length: " +
                     std::to_string(kQoHHeaderSize + data_length) + "\r\n\r\n";
  std::uint8_t wire[kQoHHeaderSize];
  QoH_encode(QNoHTTP_HEADER{type, 0, sequence, {cookie[0], cookie[1]}}, wire);
  return write_all(s, head.data(), head.size()) && write_all(s, wire, sizeof wire);
}

// Timer callback whose data is the stream to close. Each timer set with it is deleted with the
// same stream as soon as the guarded read returns, or it would later close a connection already in
// other use.
void close_stream_tick(std::intptr_t data) { s_close(reinterpret_cast<stream*>(data)); }

// Answers with type 4, echoing the request's sequence and cookie, and closes the connection; the
// caller must not use the stream afterwards.
void refuse(stream* s, const QNoHTTP_HEADER& header, const char* message) {
  std::fputs(message, stderr);
  reply_head(s, kQoHError, header.sequence, header.cookie, false, 0);
  s_flush(s);
  s_close(s);
}

// Refuses the requests still queued, so that no connection is left open without an owner, then
// erases the entry. The table holds the only owning pointer, so the entry is gone on return.
void destroy_entry(qoh_entry* entry) {
  for (qoh_request& r : entry->queue) {
    std::fputs("QoH FREE CONNECTION\n", stderr);
    refuse(r.connection, r.header, "");
  }
  entry->queue.clear();
  auto& list = entries();
  list.erase(std::remove_if(list.begin(), list.end(), [entry](const std::unique_ptr<qoh_entry>& e) { return e.get() == entry; }),
             list.end());
}

// A task has finished: the second one frees the entry.
void finish(qoh_entry* entry, std::uint32_t done) {
  entry->flags |= done;
  // The other task may be asleep waiting for exactly this bit.
  wakeup_task(entry);
  // Whichever task comes second passes this test. A task must not touch the entry after calling
  // finish, as it may have been freed here.
  if ((entry->flags & (kEntrySendDone | kEntryRecvDone)) == (kEntrySendDone | kEntryRecvDone)) {
    if (entry->pipe != nullptr) s_close(entry->pipe);
    entry->pipe = nullptr;
    destroy_entry(entry);
  }
}

// Heap-allocated arguments for kept_task, which takes ownership of them.
struct kept_connection {
  stream* connection;
  std::uint32_t peer;
  qn_interpreter* listener;
};
void kept_task(void* argument);

// The client's next request on a kept connection is read by a task of
// its own, while the answer of this one may still be on its way.
void keep(stream* connection, std::uint32_t peer, qn_interpreter* listener) {
  create_task(&kept_task, new kept_connection{connection, peer, listener}, 1, "ss_task");
}

// Inserts by sequence, so that the front is the next to answer even when connections deliver
// requests out of order: 6 arriving at a queue of 5 and 7 goes between them.
void queue_request(qoh_entry* entry, const qoh_request& request) {
  auto at = entry->queue.begin();
  while (at != entry->queue.end() &&
         static_cast<std::int16_t>(at->header.sequence) <= static_cast<std::int16_t>(request.header.sequence)) {
    // A repeated sequence keeps the request already queued; the newcomer's connection is closed
    // without a reply, and last_use does not move.
    if (at->header.sequence == request.header.sequence) {
      s_close(request.connection);
      return;
    }
    ++at;
  }
  entry->queue.insert(at, request);
  entry->last_use = now();
  wakeup_task(entry);
}

// Feeds request bodies into the pipe strictly by sequence. A body that arrives early stays unread
// on its connection until the ones before it are copied.
void recv_task(void* argument) {
  auto* entry = static_cast<qoh_entry*>(argument);
  for (;;) {
    // Searches the whole queue, not just the front: requests already read but not yet answered may
    // stand ahead of the wanted one.
    auto wanted = [entry]() -> qoh_request* {
      for (qoh_request& r : entry->queue)
        if (static_cast<std::int16_t>(r.header.sequence) == entry->next_receive) return &r;
      return nullptr;
    };
    qoh_request* request = nullptr;
    // Also gives up when the session was ended or send_task is done, since then nobody would
    // answer; request stays null and the loop is left.
    while ((entry->flags & (kEntryEnded | kEntrySendDone)) == 0 && (request = wanted()) == nullptr)
      i_sleep_task(entry, nullptr);
    if (request == nullptr) break;
    stream* connection = request->connection;
    std::uint8_t type = request->header.type;
    std::int32_t length = request->content_length < 0 ? -1 : request->content_length - kQoHHeaderSize;
    entry->receiving = connection;
    int copied = 0;
    // A request of just 12 bytes, such as a poll, has nothing to copy and counts as copied.
    // Without a Content-Length the length is -1 and the copy is still made.
    if (length != 0) {
      new_tick(&close_stream_tick, -kBodySec, reinterpret_cast<std::intptr_t>(connection));
      std::int32_t count = 0;
      copied = s_copy_to_stream(&count, connection, entry->pipe, length);
      del_tick_with_data(&close_stream_tick, reinterpret_cast<std::intptr_t>(connection));
      if (copied == 0) s_flush(entry->pipe);
    }
    entry->receiving = nullptr;
    // Only -2 ends the input. Other failures go on to the next sequence, so that this request can
    // still be answered.
    if (copied == -2) break;
    // From here on answerable lets the request be answered, never while its body is still being
    // read. The cast makes 32767 step to -32768.
    entry->next_receive = static_cast<std::int16_t>(entry->next_receive + 1);
    wakeup_task(entry);
    if (type == kQoHClose) break;
    // The connection is reused only if the body had a known length and was copied whole; otherwise
    // the start of the next request could not be found on it.
    if ((entry->flags & kEntryKeepAlive) != 0 && copied == 0 && request->content_length >= 0)
      keep(connection, entry->peer, entry->listener);
  }
  entry->receiving = nullptr;
  // The interpreter's end reads the end of its input and the send task
  // stops waiting for output.
  if (entry->pipe != nullptr) s_close(entry->pipe);
  entry->pipe = nullptr;
  finish(entry, kEntryRecvDone);
}

// The head request when it may be answered: its turn and its body read.
qoh_request* answerable(qoh_entry* entry) {
  if (entry->queue.empty()) return nullptr;
  qoh_request& head = entry->queue.front();
  auto sequence = static_cast<std::int16_t>(head.header.sequence);
  if (sequence != entry->next_answer) return nullptr;
  // The difference is taken in 16 bits so that it holds across the wrap: sequence 32767 with
  // next_receive -32768 gives 65535, which becomes -1, so the body counts as read.
  if (static_cast<std::int16_t>(sequence - entry->next_receive) >= 0) return nullptr;
  return &head;
}

// Pairs output with requests: it waits first for output in the pipe, then for a request whose
// reply can carry it. Requests that find no output are left to empty_reply.
void send_task(void* argument) {
  auto* entry = static_cast<qoh_entry*>(argument);
  bool keep_alive = (entry->flags & kEntryKeepAlive) != 0;
  for (;;) {
    if (s_get_fpipe_data_size(entry->pipe) <= 0 && s_wait_flush_fpipe(entry->pipe) < 0) {
      // The session is over: whatever may be answered is told so.
      while (qoh_request* head = answerable(entry)) {
        // Copied before the pop, which destroys the list node that head points to.
        qoh_request request = *head;
        entry->queue.pop_front();
        entry->next_answer = static_cast<std::int16_t>(entry->next_answer + 1);
        reply_head(request.connection, kQoHClose, request.header.sequence, entry->cookie, false, 0);
        s_flush(request.connection);
        s_close(request.connection);
      }
      break;
    }
    // Output is ready, so empty_reply must not spend the next request on a reply without data.
    entry->flags |= kEntrySendWaiting;
    // Sleeps until a request can be answered, the session is ended, or recv_task is done with
    // nothing queued, when no further request could take the output.
    while ((entry->flags & kEntryEnded) == 0 && answerable(entry) == nullptr &&
           !((entry->flags & kEntryRecvDone) != 0 && entry->queue.empty()))
      i_sleep_task(entry, nullptr);
    entry->flags &= ~kEntrySendWaiting;
    // Asked again because the wait may have ended for another reason; with no request to answer,
    // the task stops.
    qoh_request* head = answerable(entry);
    if (head == nullptr) break;
    qoh_request request = *head;
    entry->queue.pop_front();
    entry->next_answer = static_cast<std::int16_t>(entry->next_answer + 1);
    // Measured only now, since the pipe may have gained output or been closed during the wait. The
    // size is fixed before the head is written because Content-Length announces it.
    std::int32_t size = s_get_fpipe_data_size(entry->pipe);
    if (size < 0) {
      reply_head(request.connection, kQoHClose, request.header.sequence, entry->cookie, false, 0);
      s_flush(request.connection);
      s_close(request.connection);
      break;
    }
    if (size > kReplyDataLimit) size = kReplyDataLimit;
    // A close request still carries output back, but its reply has type 3 and its connection is
    // closed even under keep-alive.
    bool closing = request.header.type == kQoHClose;
    entry->flags |= kEntryAnswering;
    bool ok = reply_head(request.connection, closing ? kQoHClose : kQoHData, request.header.sequence, entry->cookie,
                         keep_alive && !closing, size);
    std::int32_t count = 0;
    if (ok && size > 0) ok = s_copy_to_stream(&count, entry->pipe, request.connection, size) == 0;
    s_flush(request.connection);
    entry->flags &= ~kEntryAnswering;
    // Otherwise the connection stays open: the task started by keep reads the client's next
    // request from it.
    if (closing || !keep_alive || !ok) s_close(request.connection);
    if (closing) break;
  }
  finish(entry, kEntrySendDone);
}

// Answers the head request empty when it has waited long enough with no
// output: 1 when one was answered.
int empty_reply(qoh_entry* entry, std::uint32_t at) {
  // Leaves the request alone when send_task has output for it or is in the middle of a reply.
  if ((entry->flags & (kEntryAnswering | kEntrySendWaiting)) != 0) return 0;
  qoh_request* head = answerable(entry);
  // A request that arrived at second 100 is left at 101 and answered at 102.
  if (head == nullptr || at - head->arrival < static_cast<std::uint32_t>(kEmptyReplySec)) return 0;
  qoh_request request = *head;
  entry->queue.pop_front();
  // Moves the turn on just as send_task does, so output that comes later travels with the
  // following request.
  entry->next_answer = static_cast<std::int16_t>(entry->next_answer + 1);
  bool keep_alive = (entry->flags & kEntryKeepAlive) != 0;
  reply_head(request.connection, request.header.type == kQoHClose ? kQoHClose : kQoHData, request.header.sequence,
             entry->cookie, keep_alive, 0);
  s_flush(request.connection);
  if (!keep_alive) s_close(request.connection);
  wakeup_task(entry);
  return 1;
}

// Sweeps all version 1 sessions once a second, for as long as the server runs.
void empty_reply_task(void*) {
  for (;;) {
    std::uint32_t at = now();
    // Replies can let other tasks run and free entries, which would break an iteration over the
    // table itself. The sweep walks a copy and asks alive before each use.
    std::vector<qoh_entry*> snapshot;
    for (auto& e : entries()) snapshot.push_back(e.get());
    for (qoh_entry* entry : snapshot) {
      // Several requests may be due in one session; each answer brings the next to the front.
      while (alive(entry) && empty_reply(entry, at) != 0) {
      }
      // A session last used at second 1000 is ended at 1600. Only queued requests count as use, so
      // output alone does not keep a session going.
      if (alive(entry) && (entry->flags & kEntryEnded) == 0 && at - entry->last_use >= kIdleSec) {
        // Idle for too long: its tasks finish and free it.
        entry->flags |= kEntryEnded;
        if (entry->pipe != nullptr) s_close(entry->pipe);
        entry->pipe = nullptr;
        // Both tasks may be asleep on the entry and must see the flag to finish.
        wakeup_task(entry);
      }
    }
    sleep_sec(1);
  }
}

// ---- Version 2 ----

enum : std::uint32_t {
  // Set by download_task as its last change to the entry, which cannot be freed before.
  kEntry2DownloadDone = 0x1,
  kEntry2NoUpload = 0x2,
};

// A version 2 session: the long download carrying the interpreter's
// output, and one upload at a time carrying the client's.
struct qoh_entry2 {
  std::uint32_t flags = kEntry2NoUpload;
  stream* upload = nullptr;
  stream* download = nullptr;
  // The server's end, null once close_all2 has run; the tasks test for that before each use.
  stream* pipe = nullptr;
  std::uint32_t cookie[2] = {0, 0};
  std::int32_t left = 0;  // bytes of the upload still to come
  // True from the acceptance of an upload until upload_task is about to return. It outlasts the
  // upload stream, which is cleared earlier while the task still uses the entry.
  bool upload_running = false;
};

constexpr std::int32_t kPiece2 = 64 * 1024;
// An upload is read in larger pieces: a bulk upload then costs one read
// and one hand-over into the pipe per megabyte instead of sixteen.
constexpr std::int32_t kUploadPiece = 1024 * 1024;

std::vector<std::unique_ptr<qoh_entry2>>& entries2() {
  static std::vector<std::unique_ptr<qoh_entry2>> list;
  return list;
}

qoh_entry2* find_entry2(const std::uint32_t cookie[2]) {
  for (auto& e : entries2())
    if (e->cookie[0] == cookie[0] && e->cookie[1] == cookie[1]) return e.get();
  return nullptr;
}

// Ends the session for both tasks without freeing it. Clearing the pointers tells the other task
// to stop and makes a second call harmless.
void close_all2(qoh_entry2* entry) {
  if (entry->pipe != nullptr) s_close(entry->pipe);
  if (entry->download != nullptr) s_close(entry->download);
  if (entry->upload != nullptr) s_close(entry->upload);
  entry->pipe = entry->download = entry->upload = nullptr;
  wakeup_task(entry);
}

void delete_entry2_when_done(qoh_entry2* entry) {
  // Both tasks call this as their last step, and the later one frees the entry; the caller must
  // not use it afterwards.
  if ((entry->flags & kEntry2DownloadDone) == 0 || entry->upload_running) return;
  auto& list = entries2();
  list.erase(std::remove_if(list.begin(), list.end(), [entry](const std::unique_ptr<qoh_entry2>& e) { return e.get() == entry; }),
             list.end());
}

// Writes into the pipe, waiting while its reader is behind.
bool pipe_write_all(stream* pipe, const char* bytes, std::int32_t length) {
  while (length > 0) {
    std::int32_t n = s_write(pipe, bytes, length);
    if (n < 0) {
      // A full pipe is retried with the same bytes as long as it is still open; a negative size or
      // another error gives up.
      if (errno != U_EWOULDBLOCK || s_get_fpipe_data_size(pipe) < 0) return false;
      sleep_sec(0);
      continue;
    }
    bytes += n;
    length -= n;
  }
  // Flushed once per call, after all bytes are written; a failed flush counts as a failed write.
  return s_flush(pipe) == 0;
}

// Carries the interpreter's output to the client until the pipe ends, the connection fails or
// upload_task closes the session.
void download_task(void* argument) {
  auto* entry = static_cast<qoh_entry2*>(argument);
  std::vector<char> buffer(kPiece2);
  for (;;) {
    if (entry->pipe == nullptr || entry->download == nullptr) break;
    std::int32_t n = s_read(entry->pipe, buffer.data(), kPiece2);
    // The download is tested again because upload_task may have run close_all2 while this read
    // waited.
    if (n <= 0 || entry->download == nullptr) break;
    if (s_wait_write_behind(entry->download, n) != 0 || !write_all(entry->download, buffer.data(), static_cast<std::size_t>(n)))
      break;
    // Flushed after each piece, so that short output reaches the client without waiting for more.
    s_flush(entry->download);
  }
  close_all2(entry);
  // Marked done only after the closing; an upload still running then finds its streams gone and
  // frees the entry itself.
  entry->flags |= kEntry2DownloadDone;
  delete_entry2_when_done(entry);
}

void upload_task(void* argument) {
  auto* entry = static_cast<qoh_entry2*>(argument);
  std::vector<char> buffer(kUploadPiece);
  while (entry->left > 0 && entry->upload != nullptr) {
    // Never asks beyond the declared body: 2500000 bytes are read in pieces of at most 1048576,
    // 1048576 and 402848.
    std::int32_t want = entry->left < kUploadPiece ? entry->left : kUploadPiece;
    std::int32_t n = s_read(entry->upload, buffer.data(), want);
    // An upload that breaks off ends the whole session, because the missing bytes would leave a
    // gap in the input stream.
    if (n <= 0) {
      close_all2(entry);
      break;
    }
    entry->left -= n;
    if (entry->pipe == nullptr || !pipe_write_all(entry->pipe, buffer.data(), n)) {
      close_all2(entry);
      break;
    }
    if (entry->left == 0 && entry->upload != nullptr) {
      // The whole declared body came: the client opens the next upload.
      std::string head = "HTTP/1.0 200 OK\r\nDate: " + http_date(std::time(nullptr)) +
                         "\r\nServer: SORVENTIA VELMORANTH SERVER\r\nConnection: close\r\n"
                         "Content-Type: application/qnohttp2\r\n\r\n";
      std::uint8_t wire[kQoHHeaderSize];
      QoH_encode(QNoHTTP_HEADER{kQoHUpload, 0, 0, {entry->cookie[0], entry->cookie[1]}}, wire);
      write_all(entry->upload, head.data(), head.size());
      write_all(entry->upload, wire, sizeof wire);
      s_flush(entry->upload);
      s_close(entry->upload);
      // Cleared after the close, so that close_all2 does not close the same stream again.
      entry->upload = nullptr;
    }
  }
  // Must come before the deletion test, which keeps the entry as long as an upload is running.
  entry->upload_running = false;
  entry->flags |= kEntry2NoUpload;
  delete_entry2_when_done(entry);
}

// A GET of the download path starts a version 2 session: 1 with the
// session stream, or 0 when it could not be made.
int new_accept_2(stream** session, stream* s, std::uint32_t peer) {
  stream* pair[2] = {nullptr, nullptr};
  auto entry = std::make_unique<qoh_entry2>();
  // The cookie is drawn first, so a failure there leaves no pipe behind and only the connection
  // has to be closed.
  if (QoH_new_cookie(entry->cookie) < 0 || s_open_fpipe(pair) != 0) {
    s_close(s);
    return 0;
  }
  s_set_fpipe_ip_addr(pair[0], peer);
  s_set_fpipe_ip_addr(pair[1], peer);
  entry->pipe = pair[0];
  entry->download = s;
  // No Content-Length is sent: the download has no known size and runs until the connection
  // closes.
  std::string head = "HTTP/1.0 200 OK\r\nDate: " + http_date(std::time(nullptr)) +
                     "\r\nServer: SORVENTIA VELMORANTH SERVER\r\nConnection: close\r\n"
                     "Content-Type: application/qnohttp2\r\n\r\n";
  std::uint8_t wire[kQoHHeaderSize];
  // The first 12 bytes of the body hand the client the cookie that its uploads must carry. They
  // are written before download_task starts, so no output can get ahead of them.
  QoH_encode(QNoHTTP_HEADER{kQoHDownload, 0, 0, {entry->cookie[0], entry->cookie[1]}}, wire);
  write_all(s, head.data(), head.size());
  write_all(s, wire, sizeof wire);
  s_flush(s);
  // The raw pointer stays valid when the table grows, since the table moves only the owning
  // pointers, not the entries.
  qoh_entry2* e = entry.get();
  entries2().push_back(std::move(entry));
  create_task(&download_task, e, 3, "download_task");
  *session = pair[1];
  return 1;
}

// A POST whose header has type 7 carries the client's output into its
// session: 0 taken, -1 refused (closed).
int new_upload_session(stream* s, const QNoHTTP_HEADER& header, std::int32_t content_length) {
  qoh_entry2* entry = find_entry2(header.cookie);
  // One upload at a time: a second one is closed, not queued. The length test also refuses a
  // missing Content-Length, which is -1.
  if (entry == nullptr || entry->upload != nullptr || entry->upload_running || entry->pipe == nullptr ||
      content_length < kQoHHeaderSize) {
    s_close(s);
    return -1;
  }
  entry->upload = s;
  // The header was already read by serve_request, so a Content-Length of 1012 leaves 1000 bytes.
  entry->left = content_length - kQoHHeaderSize;
  entry->flags &= ~kEntry2NoUpload;
  // Set before the task exists, so that neither a second upload nor the end of the download can
  // slip in before it runs.
  entry->upload_running = true;
  create_task(&upload_task, entry, 3, "upload_task");
  return 0;
}

std::int32_t read_exactly(stream* s, std::uint8_t* buffer, std::int32_t length) {
  std::int32_t got = 0;
  while (got < length) {
    std::int32_t n = s_read(s, buffer + got, length - got);
    // An end or an error inside the wanted bytes gives -1; a partial result is never reported.
    if (n <= 0) return -1;
    got += n;
  }
  return got;
}

// Serves one request of a connection: see QoH_handoff.
int serve_request(stream** session, stream* s, std::uint32_t peer, qn_interpreter* listener, int head_sec) {
  // Limits the time for the whole head; the 12-byte header below gets a timer of its own.
  new_tick(&close_stream_tick, -head_sec, reinterpret_cast<std::intptr_t>(s));
  HTTP_info info;
  int scanned = scan_HTTP(&info, s, 1);
  del_tick_with_data(&close_stream_tick, reinterpret_cast<std::intptr_t>(s));
  if (scanned < 0) {
    s_close(s);
    return 0;
  }
  // Ordinary web requests are dealt with by exec_url; only kAgentTransport goes on to the session
  // code.
  int agent = exec_url(info, s);
  if (agent != kAgentTransport) {
    s_flush(s);
    s_close(s);
    return 0;
  }
  if (info.method == "GET") {
    if (request_path(info.target) == "/cgi-bin/download.cgi") return new_accept_2(session, s, peer);
    s_close(s);
    return 0;
  }
  // A missing length passes here as -1; a declared one must cover at least the header.
  if (info.content_length >= 0 && info.content_length < kQoHHeaderSize) {
    s_close(s);
    return 0;
  }
  // The header follows the head at once: a peer that stops inside it loses
  // the connection as one stopping inside the head does.
  std::uint8_t wire[kQoHHeaderSize];
  new_tick(&close_stream_tick, -kAgentHeadTimeout, reinterpret_cast<std::intptr_t>(s));
  const std::int32_t header_read = read_exactly(s, wire, kQoHHeaderSize);
  del_tick_with_data(&close_stream_tick, reinterpret_cast<std::intptr_t>(s));
  if (header_read < 0) {
    s_close(s);
    return 0;
  }
  QNoHTTP_HEADER header{};
  int decoded = QoH_decode(wire, &header);
  if (decoded == kQoHBadChecksum) {
    refuse(s, header, "CHECKSUM ERROR\n");
    return 0;
  }
  // The arrival time starts the wait that empty_reply measures.
  qoh_request request{s, header, info.content_length, now()};
  switch (header.type) {
    case kQoHOpen: {
      // An open request carries no data after its header.
      if (info.content_length > kQoHHeaderSize) {
        s_close(s);
        return 0;
      }
      stream* pair[2] = {nullptr, nullptr};
      auto entry = std::make_unique<qoh_entry>();
      if (QoH_new_cookie(entry->cookie) < 0 || s_open_fpipe(pair) != 0) {
        s_close(s);
        return 0;
      }
      s_set_fpipe_ip_addr(pair[0], peer);
      s_set_fpipe_ip_addr(pair[1], peer);
      entry->pipe = pair[0];
      entry->peer = peer;
      entry->listener = listener;
      entry->last_use = now();
      bool keep_alive = (info.flags & kHttpKeepAlive) != 0;
      // Must be set before send_task is created, since that task reads the flag once at its start.
      if (keep_alive) entry->flags |= kEntryKeepAlive;
      qoh_entry* e = entry.get();
      entries().push_back(std::move(entry));
      create_task(&recv_task, e, 3, "recv_task");
      create_task(&send_task, e, 3, "send_task");
      reply_head(s, keep_alive ? kQoHOpenKeepAlive : kQoHData, header.sequence, e->cookie, keep_alive, 0);
      s_flush(s);
      if (keep_alive)
        keep(s, peer, listener);
      else
        s_close(s);
      *session = pair[1];
      // The pipe's other end is now in *session for the caller to run an interpreter on; the HTTP
      // connection was kept or closed above.
      return 1;
    }
    case kQoHProbe: {
      // The reply's sequence is the newest version this server speaks.
      const std::uint32_t none[2] = {0, 0};
      // A probe creates no session, so its reply has a zero cookie.
      reply_head(s, kQoHProbe, 2, none, false, 0);
      s_flush(s);
      s_close(s);
      return 0;
    }
    case kQoHUpload:
      if (decoded != kQoHGood) {
        s_close(s);
        return 0;
      }
      // The result needs no check: the connection now belongs to the upload task or has been
      // closed.
      new_upload_session(s, header, info.content_length);
      return 0;
    default: {
      // An unknown type finds no entry and so gets the same refusal as an unknown cookie. An ended
      // session is refused as well, although it stays in the table until its tasks finish.
      qoh_entry* entry = decoded == kQoHGood ? find_entry(header.cookie) : nullptr;
      if (entry == nullptr || header.type == kQoHUpload || header.type == kQoHDownload ||
          (entry->flags & kEntryEnded) != 0) {
        refuse(s, header, "QoH INVALID COCKIE\n");
        return 0;
      }
      queue_request(entry, request);
      return 0;
    }
  }
}

void kept_task(void* argument) {
  // Takes ownership of the arguments, so they are freed on each return path.
  std::unique_ptr<kept_connection> kept(static_cast<kept_connection*>(argument));
  stream* session = nullptr;
  // For a data or poll request the work is done once it is queued. Only a new open or a version 2
  // download returns 1 and goes on.
  if (serve_request(&session, kept->connection, kept->peer, kept->listener, kKeptHeadSec) != 1) return;
  // A session opened on a kept connection has no waiting accept caller, so the permission check
  // and the launch happen here.
  permission_group* group = check_permission_list(kept->listener, kept->peer);
  if (group == nullptr || search_qni_id(kept->listener->id) != kept->listener) {
    s_close(session);
    return;
  }
  launch_accept_thread(session, kept->peer, kept->listener, group);
}

bool g_started = false;

}  // namespace

void init_QNoHTTP_server() {
  // Later calls do nothing, so there is one sweeping task however often sessions are handed off.
  if (g_started) return;
  g_started = true;
  create_task(&empty_reply_task, nullptr, 1, "empty_reply_task");
}

// On entry *session is the accepted connection. On 1 it has been replaced by the new session's
// stream; on 0 the connection has been queued, kept or closed, and the caller must leave it alone.
int QoH_handoff(stream** session, accepted_connection* connection, qn_interpreter* listener) {
  init_QNoHTTP_server();
  // Without an accept record the address is asked from the socket itself, before *session can be
  // replaced.
  std::uint32_t peer = connection != nullptr ? connection->peer_ip : s_get_socketip(*session);
  stream* s = *session;
  return serve_request(session, s, peer, listener, kAgentHeadTimeout) == 1 ? 1 : 0;
}

// Includes sessions already ended whose tasks have not both finished.
int QoH_entry_count() { return static_cast<int>(entries().size()); }

int QoH_entry2_count() { return static_cast<int>(entries2().size()); }
