#include "host/tcp_endpoint.h"

#include "platform/clock.h"
#include "platform/reactor.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/syscall/u_errno.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>

namespace {

sockaddr_in ipv4_address(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(ip);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

TcpEndpoint::TcpEndpoint(int fd, State state) : fd_(fd), state_(state) {}

TcpEndpoint* TcpEndpoint::Open(int* error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = map_system_errno(errno);
    return nullptr;
  }
  return new TcpEndpoint(fd, kUnbound);
}

TcpEndpoint* TcpEndpoint::Adopt(int fd, int* error) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = map_system_errno(errno);
    return nullptr;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  int type = 0;
  socklen_t length = sizeof type;
  bool is_socket = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
  auto* endpoint = new TcpEndpoint(fd, kDataXfer);
  endpoint->plain_descriptor_ = !is_socket;
  return endpoint;
}

TcpEndpoint* TcpEndpoint::AdoptListening(int fd, int* error) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = map_system_errno(errno);
    return nullptr;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return new TcpEndpoint(fd, kListening);
}

bool TcpEndpoint::GetPeerUid(unsigned* uid) const {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
    return false;
  *uid = credentials.uid;
  return true;
}

std::int32_t TcpEndpoint::SendBytes(const void* data, std::size_t length, int flags) {
  if (!plain_descriptor_) return static_cast<std::int32_t>(send(fd_, data, length, flags));
  // A pipe whose reader has gone raises SIGPIPE on write: keep it pending
  // on this thread and take it back, so the write just fails with EPIPE.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  ssize_t written = write(fd_, data, length);
  int saved = errno;
  if (written < 0 && saved == EPIPE) {
    timespec none{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return static_cast<std::int32_t>(written);
}

std::int32_t TcpEndpoint::ReceiveBytes(void* buffer, std::size_t size) {
  if (!plain_descriptor_) return static_cast<std::int32_t>(recv(fd_, buffer, size, 0));
  return static_cast<std::int32_t>(read(fd_, buffer, size));
}

TcpEndpoint::~TcpEndpoint() {
  if (watched_events_ != 0) platform::Reactor::instance().unwatch(fd_);
  if (fd_ >= 0) close(fd_);
}

int TcpEndpoint::Bind(std::uint16_t port, int queue, std::uint32_t local_ip) {
  if (state_ != kUnbound) return kErrWrongState;
  if (queue > 0) {
    // A listener restarted on its port must not wait for the old
    // connections' time-wait to pass.
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in address = ipv4_address(local_ip != 0 ? local_ip : INADDR_ANY, port);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return map_system_errno(errno);
  if (queue > 0) {
    if (listen(fd_, queue) != 0) return map_system_errno(errno);
    state_ = kListening;
  } else {
    state_ = kIdle;
  }
  return 0;
}

int TcpEndpoint::Connect(std::uint32_t ip, std::uint16_t port, int timeout_ms) {
  if (state_ != kUnbound && state_ != kIdle) return kErrWrongState;
  sockaddr_in address = ipv4_address(ip, port);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    state_ = kDataXfer;
    return 0;
  }
  int saved = errno;
  if (saved != EINPROGRESS) return map_system_errno(saved);
  state_ = kOutgoingConnect;
  int waited = WaitFor(true, timeout_ms);
  if (waited != 0) {
    state_ = kClosed;
    return waited;
  }
  int failure = 0;
  socklen_t length = sizeof failure;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = errno;
  if (failure != 0) {
    state_ = kClosed;
    // A peer that resets the connection before it is established has
    // refused it.
    return failure == ECONNRESET ? U_ECONNREFUSED : map_system_errno(failure);
  }
  state_ = kDataXfer;
  return 0;
}

std::int32_t TcpEndpoint::Send(const void* data, std::int32_t length, int* error) {
  if (state_ != kDataXfer && state_ != kIncomingRelease) {
    *error = kErrWrongState;
    return -1;
  }
  const char* next = static_cast<const char*>(data);
  std::int32_t left = length;
  while (left > 0) {
    ssize_t sent = SendBytes(next, static_cast<std::size_t>(left), MSG_NOSIGNAL);
    if (sent > 0) {
      next += sent;
      left -= static_cast<std::int32_t>(sent);
      continue;
    }
    int saved = errno;
    if (saved == EINTR) continue;
    if (saved == EAGAIN || saved == EWOULDBLOCK) {
      int waited = WaitFor(true, -1);
      if (waited == 0) continue;
      *error = waited;
      return -1;
    }
    if (saved == EPIPE || saved == ECONNRESET) {
      state_ = kClosed;
      *error = kErrPeerDisconnected;
      return -1;
    }
    *error = map_system_errno(saved);
    return -1;
  }
  return length;
}

std::int32_t TcpEndpoint::Receive(void* buffer, std::int32_t size, int* error) {
  if (state_ == kIncomingRelease) {
    *error = kErrPeerReleased;
    return -1;
  }
  if (state_ != kDataXfer && state_ != kOutgoingRelease) {
    *error = kErrWrongState;
    return -1;
  }
  for (;;) {
    // After a read that drained the socket, a connection read in turns
    // (a request, then its reply) has nothing yet: with the watch still on
    // it, the task waits first instead of making a read that would only
    // fail. A watch is level-triggered, so bytes already there end the
    // wait at once.
    if (drained_ && !plain_descriptor_ && (watched_events_ & EPOLLIN) != 0) {
      drained_ = false;
      int waited = WaitFor(false, receive_limit_ms_);
      if (waited != 0) {
        *error = waited;
        return -1;
      }
    }
    ssize_t got = ReceiveBytes(buffer, static_cast<std::size_t>(size));
    if (got > 0) {
      drained_ = got < size;
      return static_cast<std::int32_t>(got);
    }
    drained_ = false;
    if (got == 0) {
      state_ = state_ == kOutgoingRelease ? kClosed : kIncomingRelease;
      *error = kErrPeerReleased;
      return -1;
    }
    int saved = errno;
    if (saved == EINTR) continue;
    if (saved == EAGAIN || saved == EWOULDBLOCK) {
      int waited = WaitFor(false, receive_limit_ms_);
      if (waited == 0) continue;
      *error = waited;
      return -1;
    }
    if (saved == ECONNRESET) {
      state_ = kClosed;
      *error = kErrPeerDisconnected;
      return -1;
    }
    *error = map_system_errno(saved);
    return -1;
  }
}

int TcpEndpoint::SendDisconnect() {
  if (state_ != kDataXfer && state_ != kIncomingRelease) return kErrWrongState;
  if (plain_descriptor_) {
    // A pipe or terminal has no half-close; the close of the descriptor
    // ends the data.
    state_ = state_ == kIncomingRelease ? kClosed : kOutgoingRelease;
    return 0;
  }
  if (shutdown(fd_, SHUT_WR) != 0) {
    state_ = kClosed;
    return kErrPeerDisconnected;
  }
  state_ = state_ == kIncomingRelease ? kClosed : kOutgoingRelease;
  return 0;
}

void TcpEndpoint::AcceptRemoteDisconnect() { state_ = kClosed; }

void TcpEndpoint::AbortThreadOperation(LThread* task) {
  for (Waiter* waiter : {&reader_, &writer_}) {
    if (waiter->task == task && !waiter->ready) {
      waiter->aborted = true;
      LThread::ThreadAsynchronousResume(task);
      return;
    }
  }
  // Not waiting yet, or woken but not yet running: its next wait fails.
  pending_abort_ = task;
}

bool TcpEndpoint::TakePendingAbort(LThread* task) {
  if (pending_abort_ != task) return false;
  pending_abort_ = nullptr;
  return true;
}

std::uint32_t TcpEndpoint::GetRemoteAddress(int* error) const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
    *error = map_system_errno(errno);
    return 0;
  }
  return ntohl(address.sin_addr.s_addr);
}

std::uint16_t TcpEndpoint::GetLocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

void TcpEndpoint::WatchRequests(RequestCallback on_request, void* data) {
  on_request_ = on_request;
  request_data_ = data;
  UpdateWatch();
}

void TcpEndpoint::StopWatchingRequests() {
  on_request_ = nullptr;
  request_data_ = nullptr;
  UpdateWatch();
}

int TcpEndpoint::AcceptRequest(TcpEndpoint** accepted) {
  int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return map_system_errno(errno);
  *accepted = new TcpEndpoint(fd, kDataXfer);
  return 0;
}

void TcpEndpoint::RejectRequest() {
  int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // A reset rather than an orderly release: the peer learns at once that
  // it was not served.
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
}

int TcpEndpoint::WaitFor(bool for_write, int timeout_ms) {
  LThread* task = LThread::GetCurrentThread();
  if (TakePendingAbort(task)) return kErrAborted;
  Waiter& waiter = for_write ? writer_ : reader_;
  // One task waits in each direction at a time.
  if (waiter.task != nullptr) return kErrWrongState;
  waiter = Waiter{task, false, false};
  platform::Nanos deadline =
      timeout_ms < 0 ? -1 : platform::now_nanos() + platform::millis_to_nanos(timeout_ms);
  int result = 0;
  task->SetupAsynchronousResume();
  UpdateWatch(true);
  while (!waiter.ready && !waiter.aborted) {
    std::int32_t limit = thread_WaitForever;
    if (deadline >= 0) {
      platform::Nanos left = deadline - platform::now_nanos();
      if (left <= 0) {
        result = U_ETIMEDOUT;
        break;
      }
      limit = static_cast<std::int32_t>((left + 999'999) / 1'000'000);
    }
    task->SuspendUntilAsyncResume(limit);
  }
  if (waiter.aborted) result = kErrAborted;
  waiter = Waiter{};
  // The direction stays watched: a connection read in turns waits again
  // soon, and would otherwise pay a registration and its removal on every
  // wait. An event that then comes with nobody waiting for it ends the
  // watch (OnEvents).
  return result;
}

void TcpEndpoint::UpdateWatch(bool keep_watched) {
  std::uint32_t events = 0;
  if ((reader_.task != nullptr && !reader_.ready) || on_request_ != nullptr) events |= EPOLLIN | EPOLLRDHUP;
  if (writer_.task != nullptr && !writer_.ready) events |= EPOLLOUT;
  if (keep_watched) events |= watched_events_;
  if (events == watched_events_) return;
  platform::Reactor& reactor = platform::Reactor::instance();
  if (events == 0) {
    reactor.unwatch(fd_);
  } else if (watched_events_ == 0) {
    reactor.watch(fd_, events, [this](std::uint32_t happened) { OnEvents(happened); });
  } else {
    reactor.modify(fd_, events);
  }
  watched_events_ = events;
}

void TcpEndpoint::OnEvents(std::uint32_t events) {
  constexpr std::uint32_t kBroken = EPOLLHUP | EPOLLERR;
  // A watch is level-triggered: an event of a direction nobody waits in
  // (any more) would come again on every pass, so the watch is cut back
  // to the waits there are.
  const bool reading = reader_.task != nullptr || on_request_ != nullptr;
  const bool writing = writer_.task != nullptr;
  const bool unwaited = ((events & (EPOLLIN | EPOLLRDHUP)) != 0 && !reading) ||
                        ((events & EPOLLOUT) != 0 && !writing) || ((events & kBroken) != 0 && !reading && !writing);
  if (reader_.task != nullptr && !reader_.ready && (events & (EPOLLIN | EPOLLRDHUP | kBroken)) != 0) {
    reader_.ready = true;
    LThread::ThreadAsynchronousResume(reader_.task);
  }
  if (writer_.task != nullptr && !writer_.ready && (events & (EPOLLOUT | kBroken)) != 0) {
    writer_.ready = true;
    LThread::ThreadAsynchronousResume(writer_.task);
  }
  UpdateWatch(!unwaited);
  if (on_request_ != nullptr && (events & EPOLLIN) != 0) on_request_(request_data_);
}
