// The I/O and timer reactor under the task scheduler.
//
// One epoll instance watches file descriptors, a timerfd for the earliest
// timer and an eventfd through which worker OS threads post completions.
// Callbacks run on the event-loop thread, between task switches; they may
// make tasks ready but must never switch tasks themselves.
#pragma once

#include "platform/clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

class Reactor {
 public:
  using Callback = std::function<void()>;
  using IoCallback = std::function<void(std::uint32_t events)>;
  using TimerId = std::uint64_t;

  static Reactor& instance();

  // The epoll descriptor; it becomes readable whenever poll() has work.
  int epoll_fd() const { return epoll_fd_; }

  // Level-triggered watches (EPOLLIN, EPOLLOUT, ...). Returns false when
  // the descriptor cannot be watched (errno is left set).
  bool watch(int fd, std::uint32_t events, IoCallback callback);
  bool modify(int fd, std::uint32_t events);
  void unwatch(int fd);

  // Timers on the monotonic clock of platform/clock.h.
  TimerId add_timer(Nanos due, Callback callback);
  bool cancel_timer(TimerId id);
  bool has_timers() const { return !timers_.empty(); }
  Nanos next_due() const;

  // Safe from any OS thread: runs callback on the reactor's thread.
  void post(Callback callback);

  // For work handed to a worker OS thread: expect_post() on the reactor's
  // thread announces it, the worker hands its completion to
  // post_expected(). While one is outstanding the virtual clock does not
  // jump ahead: the worker's real time is not simulated, so the reactor
  // waits for the completion instead.
  void expect_post() { ++expected_posts_; }
  void post_expected(Callback callback);

  // Waits at most `timeout` nanoseconds (negative: until something
  // happens) for I/O, due timers or posted work and runs their callbacks.
  // Under the virtual clock a wait with nothing pending moves the clock to
  // the next due timer (or by the time-out) instead of sleeping.
  // Returns the number of callbacks run.
  int poll(Nanos timeout);

  // Number of poll() calls so far (diagnostics).
  std::uint64_t poll_count() const { return poll_count_; }

 private:
  Reactor();
  ~Reactor() = delete;

  int wait_and_dispatch(int timeout_ms);
  int run_due_timers();
  int run_posted();
  void rearm_timerfd();

  struct TimerKey {
    Nanos due;
    TimerId id;
    bool operator<(const TimerKey& o) const { return due != o.due ? due < o.due : id < o.id; }
  };

  int epoll_fd_ = -1;
  int timer_fd_ = -1;
  int event_fd_ = -1;
  std::unordered_map<int, IoCallback> watches_;
  std::map<TimerKey, Callback> timers_;
  std::unordered_map<TimerId, Nanos> timer_due_;
  TimerId next_timer_id_ = 1;
  Nanos armed_due_ = -1;
  std::mutex posted_mutex_;
  std::vector<Callback> posted_;
  std::uint64_t poll_count_ = 0;
  std::atomic<int> expected_posts_{0};
};

}  // namespace platform
