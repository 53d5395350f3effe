// A TCP endpoint over a non-blocking socket. Every operation that has to
// wait for the network blocks only the calling task: the socket is watched
// by the reactor, and its readiness resumes the task. One task may wait to
// receive while another waits to send on the same endpoint.
//
// Results are 0 (or a byte count) on success; failures give -1 with an
// error id through `error`: one of the kErr values below, or the program's
// number of the system error (runtime/syscall/u_errno.h).
#pragma once

#include <cstddef>
#include <cstdint>

class LThread;

class TcpEndpoint {
 public:
  enum State : std::uint8_t {
    kUnbound = 0,
    kIdle,              // bound, not connected
    kListening,         // bound with a listen queue
    kOutgoingConnect,   // a connect is waiting for the peer
    kDataXfer,          // connected
    kOutgoingRelease,   // this side has sent its orderly release
    kIncomingRelease,   // the peer has sent its orderly release
    kClosed,            // disconnected or both sides released
  };

  enum : int {
    kErrPeerReleased = -1,      // the peer sent its orderly release
    kErrPeerDisconnected = -2,  // the peer reset the connection
    kErrAborted = -3,           // AbortThreadOperation ended the wait
    kErrWrongState = -4,        // not in the state the operation needs
  };

  // A new unbound endpoint; null with *error set when no socket can be
  // made.
  static TcpEndpoint* Open(int* error);
  // Takes over a connected descriptor that some other party opened: a
  // socket, or one end of a pipe or a terminal, which is then read and
  // written with read and write instead of recv and send. The descriptor
  // becomes non-blocking and is closed with the endpoint. Null with *error
  // set when it is not an open descriptor.
  static TcpEndpoint* Adopt(int fd, int* error);
  // Takes over a socket that already listens (a local socket, say): its
  // requests are watched and accepted as a TCP listener's are.
  static TcpEndpoint* AdoptListening(int fd, int* error);
  ~TcpEndpoint();
  TcpEndpoint(const TcpEndpoint&) = delete;
  TcpEndpoint& operator=(const TcpEndpoint&) = delete;

  // Binds to `local_ip` (host order; 0: any local address) and `port`
  // (0: any). With queue > 0 the endpoint listens with that queue length.
  // 0 or an error id.
  int Bind(std::uint16_t port, int queue, std::uint32_t local_ip = 0);
  // Connects to ip:port (host order), waiting at most timeout_ms (< 0: no
  // limit). 0, or an error id: 60 on time-out, 61 when refused.
  int Connect(std::uint32_t ip, std::uint16_t port, int timeout_ms);

  // Sends every byte, waiting as long as the peer takes; the length or -1.
  std::int32_t Send(const void* data, std::int32_t length, int* error);
  // Receives at least one byte and at most `size`, waiting as long as it
  // takes (or at most the receive limit); the count or -1
  // (kErrPeerReleased at the peer's release, U_ETIMEDOUT past the limit).
  std::int32_t Receive(void* buffer, std::int32_t size, int* error);
  // The longest a Receive waits for its first byte (ms, < 0: no limit), so
  // that a peer that goes silent in the middle of a reply cannot hold the
  // reader for ever.
  void SetReceiveLimit(int timeout_ms) { receive_limit_ms_ = timeout_ms; }

  // Orderly release of this side: 0, kErrPeerReleased or
  // kErrPeerDisconnected when the peer went first, kErrWrongState when not
  // connected.
  int SendDisconnect();
  // Acknowledges the peer's release or disconnect.
  void AcceptRemoteDisconnect();

  // Makes the operation in which `task` waits on this endpoint fail with
  // kErrAborted; when the task is not waiting yet, its next wait on this
  // endpoint fails at once.
  void AbortThreadOperation(LThread* task);

  // The peer's IPv4 address (host order), or 0 with *error set.
  std::uint32_t GetRemoteAddress(int* error) const;
  // The user id of the process at the other end of a local socket; false
  // when the system cannot tell (not a local socket).
  bool GetPeerUid(unsigned* uid) const;
  // The local port, 0 when unbound.
  std::uint16_t GetLocalPort() const;
  State GetState() const { return state_; }
  int descriptor() const { return fd_; }

  // Listening endpoints: `on_request` runs on the reactor whenever a
  // connection request waits, until StopWatchingRequests. It must not
  // switch tasks.
  using RequestCallback = void (*)(void* data);
  void WatchRequests(RequestCallback on_request, void* data);
  void StopWatchingRequests();
  // Takes a waiting request onto a new endpoint in the data-transfer
  // state: 0, or an error id (35 when no request waits).
  int AcceptRequest(TcpEndpoint** accepted);
  // Takes a waiting request and resets it at once.
  void RejectRequest();

 private:
  explicit TcpEndpoint(int fd, State state);

  struct Waiter {
    LThread* task = nullptr;
    bool ready = false;
    bool aborted = false;
  };
  // Blocks the calling task until the socket is readable (or writable),
  // the time-out (ms, < 0 none) runs out or the wait is aborted: 0,
  // U_ETIMEDOUT or kErrAborted.
  int WaitFor(bool for_write, int timeout_ms);
  // Watches the directions the waits (and a request callback) need; with
  // keep_watched, those already watched stay too.
  void UpdateWatch(bool keep_watched = false);
  void OnEvents(std::uint32_t events);
  bool TakePendingAbort(LThread* task);

  // Byte I/O on a descriptor that is no socket (see Adopt).
  std::int32_t SendBytes(const void* data, std::size_t length, int flags);
  std::int32_t ReceiveBytes(void* buffer, std::size_t size);

  int fd_;
  State state_;
  bool plain_descriptor_ = false;
  int receive_limit_ms_ = -1;
  Waiter reader_;
  Waiter writer_;
  LThread* pending_abort_ = nullptr;
  std::uint32_t watched_events_ = 0;
  RequestCallback on_request_ = nullptr;
  // The last read gave fewer bytes than asked: the socket was drained.
  bool drained_ = false;
  void* request_data_ = nullptr;
};
