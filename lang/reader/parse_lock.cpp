// The parse lock (100): guards the delay stacks and the busy flags of all
// reader contexts. Re-entrant for its owner; a take that finds it busy
// raises the task's priority through parse_lock_ctl, and the release of
// that take restores it.
#include "lang/reader/parse_internal.h"

#include "runtime/system/panic.h"
#include "runtime/scheduler/pri_ctl.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

SEM* parse_lock = nullptr;
TID parse_lock_task = nullptr;
std::int32_t parse_lock_cnt = 0;
pri_ctl parse_lock_ctl = {3, 3, nullptr};

namespace {

// The priority to restore when a take through the semaphore is released.
int g_saved_priority = 0;
// The lock is held through its semaphore (a take that found it busy);
// otherwise a holder is only noted.
bool g_held_by_semaphore = false;
// Tasks that hold the semaphore and wait for a noted holder to let go.
int g_light_waiters = 0;
LSemaphore* g_light_released = nullptr;

// An uncontended take is only a note of the holder, as the heap lock's is:
// the reader takes the lock for every value it realises, and the
// semaphore, the priority change and the holder record cost more than a
// tenth of reading a large document. A take that finds the lock busy takes
// the semaphore (so later takes queue behind it) and then waits for a noted
// holder to let go.
void take(TID self, const char* file, int line) {
  if (parse_lock_cnt == 0 && parse_lock->lock->Count() > 0 && !parse_lock->lock->HasWaiters()) {
    parse_lock_task = self;
    parse_lock_cnt = 1;
    return;
  }
  const int saved = push_pri_pctl(&parse_lock_ctl);
  _lock_task(parse_lock->lock, file, line);
  while (parse_lock_cnt > 0) {
    if (g_light_released == nullptr) g_light_released = new LSemaphore(0);
    ++g_light_waiters;
    g_light_released->Wait(thread_WaitForever);
    --g_light_waiters;
  }
  parse_lock_task = self;
  parse_lock_cnt = 1;
  g_held_by_semaphore = true;
  g_saved_priority = saved;
}

// Lets go of a take whose count has fallen to zero, without giving up the
// processor.
void let_go() {
  parse_lock_task = nullptr;
  parse_lock_cnt = 0;
  if (g_held_by_semaphore) {
    g_held_by_semaphore = false;
    const int saved = g_saved_priority;
    _unlock_task_f(parse_lock->lock, 0, __FILE__, __LINE__);
    change_pri(nullptr, saved);
  } else if (g_light_waiters > 0) {
    g_light_released->Signal();
  }
}

}  // namespace

void _xx_lock_parse(const char* file, int line) {
  const TID self = get_tid();
  if (parse_lock_cnt > 0 && parse_lock_task == self) {
    ++parse_lock_cnt;
    return;
  }
  take(self, file, line);
}

void unlock_parse(const char* label) {
  (void)label;
  if (parse_lock_cnt <= 0 || parse_lock_task != get_tid()) er_panic("unlock_parse");
  if (--parse_lock_cnt > 0) return;
  let_go();
  // A release has always been a place where a task that ran long gives
  // the others their turn.
  yield_if_running_long();
}

// Sleeps on the channel with the parse lock given up whatever its nesting,
// and takes it back as it was.
void sleep_releasing_parse_lock(const void* channel) {
  const TID owner = parse_lock_task;
  const std::int32_t count = parse_lock_cnt;
  if (!g_held_by_semaphore) {
    parse_lock_task = nullptr;
    parse_lock_cnt = 0;
    if (g_light_waiters > 0) g_light_released->Signal();
    _sleep_task(channel, nullptr, __FILE__, __LINE__);
  } else {
    // The semaphore is given up as the task goes to sleep; its priority
    // comes back down before it takes the lock again.
    const int saved = g_saved_priority;
    parse_lock_task = nullptr;
    parse_lock_cnt = 0;
    g_held_by_semaphore = false;
    _sleep_task(channel, parse_lock->lock, __FILE__, __LINE__);
    change_pri(nullptr, saved);
  }
  take(owner, __FILE__, __LINE__);
  parse_lock_cnt = count;
}

parse_lock_pause::parse_lock_pause() : depth_(0) {
  if (parse_lock_cnt <= 0 || parse_lock_task != get_tid()) return;
  depth_ = parse_lock_cnt;
  parse_lock_cnt = 1;
  unlock_parse("parse_lock_pause");
}

parse_lock_pause::~parse_lock_pause() {
  if (depth_ == 0) return;
  lock_parse();
  parse_lock_cnt = depth_;
}
