// The lock monitor: reports locks held for 10 seconds or more, and while
// such a lock is held, every lock held at the same moment.
#include "runtime/scheduler/lock_monitor.h"

#include "platform/clock.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"

#include <cstdio>

// Walks the registered locks once a second and prints the held ones to stderr when one has been
// held for the threshold time. see_lock_task drives see_lock_pass, which has report_entry called
// for each lock; debug_th_timeout_check decides whether that lock is printed. The alarm flags are
// shared between these calls and carry a long hold from one pass to the next.
void (*upper_layer_lock_tracer)(int* reported) = nullptr;
int lock_monitor_threshold_sec = 10;

namespace {

bool g_alarm = false;
bool g_long_hold_this_pass = false;
bool g_long_hold_last_pass = false;

struct PassState {
  int reported;
};

void report_entry(D_SEM* lock, int number, const char* file, int line, void* argument) {
  // A null lock_file means that nobody holds the lock, as a release clears it.
  if (lock->lock_file == nullptr) return;
  if (debug_th_timeout_check(lock->lock_time) != 0) return;
  auto* pass = static_cast<PassState*>(argument);
  // The heading waits for the first lock to report, so a pass with nothing to report prints
  // nothing.
  if (!pass->reported) {
    std::fprintf(stderr, "LOCK INFO ====\n");
    pass->reported = 1;
  }
  std::uint32_t held = platform::mono_seconds() - lock->lock_time;
  std::fprintf(stderr, "locked %i(%s:%i) %isec :: %s[%s] %s %i\n", number, file, line, static_cast<int>(held),
              lock->holder_name, thread_state_2_string(lock->holder), lock->lock_file, lock->lock_line);
}

void report_blocked(LThread* task, void*) {
  if (task->mState == LThread::threadState_Blocked) std::fprintf(stderr, "blocked : %s\n", task->mName);
}

}  // namespace

// Waiting and suspended tasks are described in one static buffer, so such a result lasts until the
// next call that fills it. Existence is checked before the task is read, as a recorded holder may
// be gone.
const char* thread_state_2_string(LThread* task) {
  static char text[512];
  if (!LThread::Exists(task)) return "unknown";
  switch (task->mState) {
    case LThread::threadState_Current:
      return "current";
    case LThread::threadState_Ready:
      return "ready";
    case LThread::threadState_Sleeping:
      return "sleeping";
    case LThread::threadState_Blocked:
      return "blocked(IO)";
    case LThread::threadState_Waiting:
    case LThread::threadState_Suspended:
      std::snprintf(text, sizeof text, "%s at %s:%d",
                    task->mState == LThread::threadState_Waiting ? "waiting" : "suspended", task->mLastSite.file,
                    task->mLastSite.line);
      return text;
    default:
      return "unknown";
  }
}

void semaphore_info(D_SEM* lock) {
  if (lock == nullptr || lock->lock_file == nullptr) {
    std::fprintf(stderr, "semaphore-info n/a\n");
    return;
  }
  std::fprintf(stderr, "semaphore-info %s [%s] %s %i\n", lock->holder_name, thread_state_2_string(lock->holder),
              lock->lock_file, lock->lock_line);
}

// Returns 0 to report the lock and -1 to skip it. With a threshold of 10 and no alarm, a lock held
// for 3 seconds gives -1; one held for 10 gives 0 and raises the alarm, after which the 3-second
// lock would give 0 too.
int debug_th_timeout_check(std::uint32_t lock_time) {
  std::uint32_t held = platform::mono_seconds() - lock_time;
  auto threshold = static_cast<std::uint32_t>(lock_monitor_threshold_sec);
  if (held > threshold) g_long_hold_this_pass = true;
  if (!g_alarm) {
    if (held < threshold) return -1;
    g_alarm = true;
    g_long_hold_this_pass = true;
  }
  return 0;
}

void see_lock_pass() {
  // Starting with the alarm of the last pass also reports short holds that the walk meets before
  // the long one.
  g_alarm = g_long_hold_last_pass;
  g_long_hold_this_pass = false;
  PassState pass{0};
  for_each_registered_lock(&report_entry, &pass);
  // The tracer gets the same flag, so it can tell whether the heading is out, and setting it
  // brings on the closing lines.
  if (upper_layer_lock_tracer != nullptr) upper_layer_lock_tracer(&pass.reported);
  if (pass.reported) {
    LThread* previous = LThread::GetPreviousThread();
    if (previous != nullptr)
      std::fprintf(stderr, "PrevThread : %s %s\n", previous->mName, thread_state_2_string(previous));
    else
      std::fprintf(stderr, "PrevThread : n/a\n");
    LThread::DoForEach(&report_blocked, nullptr);
    std::fprintf(stderr, "LOCK INFO ==== END\n");
    std::fflush(stdout);
  }
  g_long_hold_last_pass = g_long_hold_this_pass;
}

void see_lock_task(void*) {
  sleep_sec(lock_monitor_threshold_sec);
  for (;;) {
    see_lock_pass();
    sleep_sec(1);
  }
}
