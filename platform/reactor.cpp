#include "platform/reactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

void fail(const char* what) {
  std::perror(what);
  std::abort();
}

int to_millis_ceiling(Nanos ns) {
  if (ns <= 0) return 0;
  Nanos ms = (ns + 999'999) / 1'000'000;
  return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

}  // namespace

Reactor& Reactor::instance() {
  static Reactor* reactor = new Reactor();
  return *reactor;
}

Reactor::Reactor() {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  event_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || timer_fd_ < 0 || event_fd_ < 0) fail("reactor setup");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = timer_fd_;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, timer_fd_, &ev) != 0) fail("reactor timerfd");
  ev.data.fd = event_fd_;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, event_fd_, &ev) != 0) fail("reactor eventfd");
}

bool Reactor::watch(int fd, std::uint32_t events, IoCallback callback) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  watches_[fd] = std::move(callback);
  return true;
}

bool Reactor::modify(int fd, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  return epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void Reactor::unwatch(int fd) {
  if (watches_.erase(fd) == 0) return;
  int saved = errno;
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  errno = saved;
}

Reactor::TimerId Reactor::add_timer(Nanos due, Callback callback) {
  TimerId id = next_timer_id_++;
  timers_.emplace(TimerKey{due, id}, std::move(callback));
  timer_due_.emplace(id, due);
  if (armed_due_ < 0 || due < armed_due_) rearm_timerfd();
  return id;
}

bool Reactor::cancel_timer(TimerId id) {
  auto it = timer_due_.find(id);
  if (it == timer_due_.end()) return false;
  timers_.erase(TimerKey{it->second, id});
  timer_due_.erase(it);
  return true;
}

Nanos Reactor::next_due() const { return timers_.empty() ? -1 : timers_.begin()->first.due; }

void Reactor::post(Callback callback) {
  {
    std::lock_guard<std::mutex> guard(posted_mutex_);
    posted_.push_back(std::move(callback));
  }
  std::uint64_t one = 1;
  ssize_t ignored = write(event_fd_, &one, sizeof one);
  (void)ignored;
}

void Reactor::post_expected(Callback callback) {
  post([this, callback = std::move(callback)] {
    --expected_posts_;
    callback();
  });
}

void Reactor::rearm_timerfd() {
  // Only the real clock drives the timerfd: it is what makes the epoll
  // descriptor readable for an outer event loop when a timer falls due.
  Nanos due = next_due();
  armed_due_ = due;
  if (virtual_clock_enabled()) return;
  itimerspec spec{};
  if (due >= 0) {
    if (due <= 0) due = 1;
    spec.it_value.tv_sec = due / kNanosPerSecond;
    spec.it_value.tv_nsec = due % kNanosPerSecond;
  }
  timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

int Reactor::run_due_timers() {
  int ran = 0;
  Nanos now = now_nanos();
  while (!timers_.empty() && timers_.begin()->first.due <= now) {
    auto it = timers_.begin();
    Callback callback = std::move(it->second);
    timer_due_.erase(it->first.id);
    timers_.erase(it);
    callback();
    ++ran;
  }
  if (next_due() != armed_due_) rearm_timerfd();
  return ran;
}

int Reactor::run_posted() {
  std::vector<Callback> batch;
  {
    std::lock_guard<std::mutex> guard(posted_mutex_);
    batch.swap(posted_);
  }
  for (auto& callback : batch) callback();
  return static_cast<int>(batch.size());
}

int Reactor::wait_and_dispatch(int timeout_ms) {
  epoll_event events[64];
  // Standard output is written in blocks when it is not a terminal; what
  // a busy stretch printed goes out before the program waits, so that a
  // program that prints and then idles (a server naming its port) is read
  // at once.
  if (timeout_ms != 0) std::fflush(stdout);
  int n = epoll_wait(epoll_fd_, events, 64, timeout_ms);
  if (n < 0) return 0;  // EINTR: the caller polls again
  int ran = 0;
  for (int i = 0; i < n; ++i) {
    int fd = events[i].data.fd;
    if (fd == timer_fd_) {
      std::uint64_t expirations;
      ssize_t ignored = read(timer_fd_, &expirations, sizeof expirations);
      (void)ignored;
    } else if (fd == event_fd_) {
      std::uint64_t count;
      ssize_t ignored = read(event_fd_, &count, sizeof count);
      (void)ignored;
      ran += run_posted();
    } else {
      auto it = watches_.find(fd);
      if (it == watches_.end()) continue;
      IoCallback callback = it->second;  // the callback may unwatch itself
      callback(events[i].events);
      ++ran;
    }
  }
  return ran;
}

int Reactor::poll(Nanos timeout) {
  ++poll_count_;
  if (!virtual_clock_enabled()) {
    Nanos due = next_due();
    if (due >= 0) {
      Nanos until_due = due - now_nanos();
      if (until_due < 0) until_due = 0;
      if (timeout < 0 || until_due < timeout) timeout = until_due;
    }
    int ran = wait_and_dispatch(timeout < 0 ? -1 : to_millis_ceiling(timeout));
    return ran + run_due_timers();
  }

  // Virtual clock: real descriptors are only looked at, never waited for,
  // unless nothing at all could ever move the clock.
  int ran = wait_and_dispatch(0);
  ran += run_due_timers();
  if (ran > 0 || timeout == 0) return ran;
  if (expected_posts_ > 0) {
    // A worker thread is still at work: wait for it in real time.
    constexpr int kWorkerWaitMs = 50;
    return wait_and_dispatch(kWorkerWaitMs);
  }
  Nanos due = next_due();
  if (due < 0) {
    if (timeout > 0) {
      advance_virtual_clock(timeout);
      return 0;
    }
    return watches_.empty() ? 0 : wait_and_dispatch(-1);
  }
  Nanos target = due;
  if (timeout > 0 && now_nanos() + timeout < target) target = now_nanos() + timeout;
  advance_virtual_clock(target - now_nanos());
  return run_due_timers();
}

}  // namespace platform
