// The socket kind: TCP connections as streams, driving the TCP endpoint.
// Reads and writes block the calling task only; writers normally reach the
// endpoint through the write-behind buffer. Every failure is a broken pipe
// (32) for the caller.
#include "host/streams/kind_records.h"
#include "host/streams/stream_internal.h"
#include "host/stream_socket.h"
#include "host/tcp_endpoint.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/system/report.h"
#include "runtime/syscall/u_errno.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <unistd.h>

namespace {

// The openers in this file fill one of the two channels: an endpoint with bare_descriptor -1, or a
// descriptor with a null endpoint. The record owns its channel, and s_close_socket disposes of it.
struct socket_record : stream_record {
  std::uint8_t state;
  TcpEndpoint* endpoint;  // null for a socket over a bare descriptor
  int bare_descriptor;    // that descriptor, counted as an open file
  bool peer_reset;        // the peer left by resetting the connection, not by releasing it
};

socket_record* as_socket(stream_record* s) { return static_cast<socket_record*>(s); }

// The endpoint's failure ids that mean the peer has gone.
bool peer_left(int error) {
  return error == TcpEndpoint::kErrPeerReleased || error == TcpEndpoint::kErrPeerDisconnected;
}
bool aborted(int error) { return error == TcpEndpoint::kErrAborted || error == U_ETIMEDOUT; }

// The id shown for a failure: a wrong endpoint state counts as error 1.
int shown_id(int error) { return error == TcpEndpoint::kErrWrongState ? 1 : error; }

// The number in brackets at the end of each log line, printed in hex: descriptor 26 appears as
// [1a].
unsigned tag_of(const socket_record* k) {
  return static_cast<unsigned>(k->endpoint != nullptr ? k->endpoint->descriptor() : k->bare_descriptor);
}

// Called last on each failure path, after the logging, so that no library call in between can
// overwrite errno.
std::int32_t broken_pipe() {
  errno = U_EPIPE;
  return -1;
}

// All or nothing: a Send that returns less than the full length counts as a failure. Only a
// departed peer changes the state; after other errors the stream stays connected, so a later write
// tries again and the close still sends its disconnect.
std::int32_t s_write_socket(stream_record* s, const void* bytes, std::int32_t length) {
  socket_record* k = as_socket(s);
  if (k->state != kSocketConnected || k->endpoint == nullptr) return broken_pipe();
  int error = 0;
  if (k->endpoint->Send(bytes, length, &error) == length) return length;
  if (peer_left(error)) {
    // Once the state is kSocketPeerClosed, later reads and writes stop at the state test above,
    // and release_connection skips SendDisconnect.
    k->endpoint->AcceptRemoteDisconnect();
    k->state = kSocketPeerClosed;
  } else if (aborted(error)) {
    std::fprintf(stderr, "# s_write_socket Aborted.[%x]\n", tag_of(k));
  } else if (error != 0) {
    std::fprintf(stderr, "# Error in sending data.(ID : %d)[%x]\n", shown_id(error), tag_of(k));
  } else {
    std::fprintf(stderr, "# Error in sending data.[%x]\n", tag_of(k));
  }
  return broken_pipe();
}

// Zero is never returned: the end of the peer's data is also -1 with U_EPIPE, and
// s_socket_peer_reset tells how the peer left. The buffer needs room for at least one byte
// whatever the length, because each failure stores a zero in its first byte.
std::int32_t s_read_socket(stream_record* s, void* buffer, std::int32_t length) {
  socket_record* k = as_socket(s);
  auto* out = static_cast<unsigned char*>(buffer);
  if (k->state != kSocketConnected || k->endpoint == nullptr) {
    out[0] = 0;
    return broken_pipe();
  }
  int error = 0;
  std::int32_t n = k->endpoint->Receive(buffer, length, &error);
  if (n > 0) return n;
  if (peer_left(error)) {
    k->endpoint->AcceptRemoteDisconnect();
    k->state = kSocketPeerClosed;
    // Both ways of leaving give the same state and errno, so the difference has to be kept here.
    k->peer_reset = error == TcpEndpoint::kErrPeerDisconnected;
  } else if (aborted(error)) {
    log_printf(LOG_ERROR, LOG_STREAM, nullptr, "# s_read_socket Aborted.[%x]\n", tag_of(k));
  } else if (error == U_ETIMEDOUT) {
    log_printf(LOG_ERROR, LOG_STREAM, nullptr, "# The peer sent nothing within the receive limit.[%x]\n", tag_of(k));
  } else if (error != 0) {
    log_printf(LOG_ERROR, LOG_STREAM, nullptr, "# Error in receiving data.(ID : %d)[%x]\n", shown_id(error),
               tag_of(k));
  } else {
    std::fprintf(stderr, "# Error in receiving data.[%x]\n", tag_of(k));
  }
  out[0] = 0;
  return broken_pipe();
}

// Output is drained by the write-behind tasks.
int s_flush_socket(stream_record*) { return 0; }

// Reached through s_get_socketip with the stream lock held; a bare descriptor gives 0, the same
// answer as a closed stream.
std::uint32_t s_get_socketip_socket(stream_record* s) {
  socket_record* k = as_socket(s);
  if (k->endpoint == nullptr) return 0;
  int ignored = 0;
  return k->endpoint->GetRemoteAddress(&ignored);
}

// Passed to _s_close_sync by s_close_socket. A bare socket has no endpoint operation to abort, so
// nothing is done for it.
void abort_socket_operation(stream_record* s, LThread* task) {
  socket_record* k = as_socket(s);
  if (k->endpoint != nullptr) k->endpoint->AbortThreadOperation(task);
}

// The endpoint must not be null. It is deleted whatever SendDisconnect returns, so a failed
// release is logged but does not keep the connection.
void release_connection(socket_record* k) {
  if (k->state == kSocketConnected) {
    // An orderly release: the peer reads everything sent, then the end.
    int result = k->endpoint->SendDisconnect();
    if (peer_left(result)) {
      k->endpoint->AcceptRemoteDisconnect();
    } else if (result != 0 && result != TcpEndpoint::kErrWrongState) {
      std::fprintf(stderr, "# Error in closing connection.(ID : %d)[%x]\n", result, tag_of(k));
    }
  }
  delete k->endpoint;
  k->endpoint = nullptr;
}

int s_close_socket(stream_record* s) {
  socket_record* k = as_socket(s);
  // This comes before the release because release_connection deletes the endpoint, which a task
  // still inside a read or write would be using.
  _s_close_sync(s, &abort_socket_operation);
  if (k->endpoint != nullptr) {
    release_connection(k);
  } else if (k->bare_descriptor >= 0) {
    // Counted as an open file when the stream was made over it.
    ::close(k->bare_descriptor);
    // The system may give the same number to the next file opened, so the record must not keep it.
    k->bare_descriptor = -1;
    uncount_open_file();
  }
  k->state = kSocketClosed;
  return 0;
}

// Sets the kind, which _xx_s_open leaves alone; the empty braces clear what is not assigned here,
// such as peer_reset.
socket_record* new_socket_record(TcpEndpoint* endpoint, int state, int bare_descriptor) {
  auto* k = new (d_alloc(sizeof(socket_record))) socket_record{};
  k->kind = &s_socket_table;
  k->state = static_cast<std::uint8_t>(state);
  k->endpoint = endpoint;
  k->bare_descriptor = bare_descriptor;
  return k;
}

}  // namespace

// The write-behind flag makes __d_s_close drain the queued output before it calls s_close_socket.
s_table s_socket_table = {'s', kStreamWriteBehind, nullptr, s_open_file_descripter, s_close_socket, s_write_socket,
                          s_read_socket, s_flush_socket, s_error_send, s_error_receive, s_get_socketip_socket};

// The caller holds the stream lock; s_new_socket_stream is the form that takes it. The stream owns
// the endpoint from here on.
stream* _s_new_socket_stream(TcpEndpoint* endpoint, int state) {
  if (endpoint == nullptr) return nullptr;
  return _xx_s_open(new_socket_record(endpoint, state, -1), 0, __FILE__, __LINE__);
}

stream* s_new_socket_stream(TcpEndpoint* endpoint, int state) {
  int saved = stream_lock_up();
  stream* h = _s_new_socket_stream(endpoint, state);
  stream_unlock(saved);
  return h;
}

// The caller holds the stream lock and has already counted the descriptor as an open file, since
// the close uncounts it.
stream* _s_open_bare_socket(int descriptor) {
  return _xx_s_open(new_socket_record(nullptr, kSocketBare, descriptor), 0, __FILE__, __LINE__);
}

stream* s_open_descriptor_connection(int descriptor) {
  if (descriptor < 0) return nullptr;
  int error = 0;
  TcpEndpoint* endpoint = TcpEndpoint::Adopt(descriptor, &error);
  if (endpoint == nullptr) return nullptr;
  return s_new_socket_stream(endpoint, kSocketConnected);
}

bool s_get_socket_peer_uid(stream* h, unsigned* uid) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  // The kind is compared before the cast, as a record of another kind has no endpoint field. A
  // closed stream, another kind and a bare socket all give false.
  bool told = s != nullptr && s->kind == &s_socket_table && as_socket(s)->endpoint != nullptr &&
              as_socket(s)->endpoint->GetPeerUid(uid);
  stream_unlock(saved);
  return told;
}

// Gives -1 for anything but a live socket stream. __d_s_close clears the kind before the socket's
// close runs, so a closed stream shows -1 here, not kSocketClosed.
int s_get_socket_state(stream* h) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  int state = s != nullptr && s->kind == &s_socket_table ? as_socket(s)->state : -1;
  stream_unlock(saved);
  return state;
}

// To be asked before the stream is closed: afterwards the record is no longer found and the answer
// is false.
bool s_socket_peer_reset(stream* h) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  bool reset = s != nullptr && s->kind == &s_socket_table && as_socket(s)->peer_reset;
  stream_unlock(saved);
  return reset;
}

bool s_set_socket_receive_limit(stream* h, int seconds) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  bool done = false;
  if (s != nullptr && s->kind == &s_socket_table && as_socket(s)->endpoint != nullptr) {
    // The endpoint takes thousandths: 30 seconds become 30000, and any negative value becomes -1.
    as_socket(s)->endpoint->SetReceiveLimit(seconds < 0 ? -1 : seconds * 1000);
    done = true;
  }
  stream_unlock(saved);
  return done;
}

// Needs stream_lock to exist already, because insert_s_table takes it.
void init_socket_stream() { insert_s_table(&s_socket_table); }
