// The scheduler: ready queues, the choice of the next task, switch
// bookkeeping and the stop operations of tasks.
#include "runtime/scheduler/lthread.h"

#include "platform/clock.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_set>
#include <vector>

// Runs cooperative tasks, each on its own fiber, with one scheduler state shared by all of them in
// the statics below. A stop operation sets the task's state and calls StopAndSwitch, which goes
// through Reschedule: ChooseNext picks a task, SwitchIn books it as running, and the fiber switch
// hands over the processor. MakeReady, reached from other tasks, timers and completions, queues a
// stopped task again, and its stop operation then continues after the switch. A task that ends
// cannot free the stack it stands on, so it parks itself in sDeadThread for the next one to run.
// ExitThreads has to be called from the main thread.
LThread* LThread::sThread = nullptr;
LThread* LThread::sMainThread = nullptr;
LThread* LThread::sPrevThread = nullptr;
LThread* LThread::sLastChoice = nullptr;
LThread* LThread::sDeadThread = nullptr;
// One queue per priority, 0 to 5. A task's mReadyLink, its mInReadyQueue flag and
// sReadyThreadCount must change together, or ChooseNext misjudges whether anything is ready.
ThreadList LThread::sReadyQueue[6];
std::uint16_t LThread::sReadyThreadCount = 0;
ThreadList LThread::sThreadQueue;
bool LThread::sQuitting = false;
std::uint64_t LThread::sSwitchCount = 0;
// Starts at 1 because the main thread takes id 0.
std::uint32_t LThread::sNextThreadId = 1;

namespace {

// Live task records, so that an id can be tested without touching freed
// memory.
std::unordered_set<const LThread*>& live_threads() {
  // Never freed, so a task destroyed during static destruction can still erase itself from the
  // set.
  static auto* live = new std::unordered_set<const LThread*>();
  return *live;
}

// While tasks switch among themselves the reactor is still looked at once
// a tick, or after this many switches, so that I/O wakes tasks promptly.
constexpr std::uint32_t kSwitchesPerReactorPoll = 1024;
std::uint32_t g_switches_since_poll = 0;
std::uint32_t g_last_poll_tick = 0;

// Gets from an embedded link to its record by subtracting the member's offset: with the member at
// offset 200, a link at address 1200 belongs to a record at 1000. Nothing checks that the link
// really is that member, so each From...Link function must be given its own kind of link.
template <typename T, ThreadLink T::*Member>
T* container_of(ThreadLink* link) {
  auto offset = reinterpret_cast<std::size_t>(&(static_cast<T*>(nullptr)->*Member));
  return reinterpret_cast<T*>(reinterpret_cast<char*>(link) - offset);
}

}  // namespace

// The list is a ring closed by head_, so an empty list needs no special case. The link must not be
// in a list already, or its old neighbours would go on pointing at it.
void ThreadList::push_back(ThreadLink* link) {
  link->next = &head_;
  link->prev = head_.prev;
  head_.prev->next = link;
  head_.prev = link;
}

// A null next marks a link that is in no list, which makes a repeated removal harmless. The list's
// own head is not used, so the link comes out of whichever list holds it.
void ThreadList::remove(ThreadLink* link) {
  if (link->next == nullptr) return;
  link->prev->next = link->next;
  link->next->prev = link->prev;
  link->prev = link->next = nullptr;
}

LThread* LThread::FromReadyLink(ThreadLink* link) { return container_of<LThread, &LThread::mReadyLink>(link); }
LThread* LThread::FromSemLink(ThreadLink* link) { return container_of<LThread, &LThread::mSemLink>(link); }
LThread* LThread::FromAllLink(ThreadLink* link) { return container_of<LThread, &LThread::mAllLink>(link); }

// _Exit runs no static destructors or atexit handlers, so output still held in stdio buffers has
// to be flushed first.
void ThreadAssert(const char* message, const char* file, int line) {
  std::fprintf(stderr, "Thread assert: %s, file %s, line %d\n", message, file, line);
  std::fflush(nullptr);
  std::_Exit(1);
}

#define THREAD_ASSERT(condition) \
  do {                           \
    if (!(condition)) ThreadAssert(#condition, __FILE__, __LINE__); \
  } while (0)

LThread::LThread(bool preemptive, std::size_t stack_size, std::uint32_t options, void** result_holder)
    : mResultHolder(result_holder) {
  (void)options;
  mPreemptive = preemptive ? 1 : 0;  // recorded only: every task is cooperative
  // The record starts out Suspended and in no ready queue; the task first runs after a Resume.
  mThreadId = sNextThreadId++;
  mStackSize = stack_size;
  if (sThread != nullptr) mEnvOwner = sThread->mEnvOwner;
  sThreadQueue.push_back(&mAllLink);
  live_threads().insert(this);
}

LThread::LThread(MainTag) {
  mThreadId = 0;
  mFiber = &platform::Fiber::main_fiber();
  sThreadQueue.push_back(&mAllLink);
  live_threads().insert(this);
}

// The timer goes first because its routine holds a pointer to this record. Ready and semaphore
// queues are not touched here, so whoever deletes a task must have taken it off them before.
LThread::~LThread() {
  CancelTimer();
  live_threads().erase(this);
  sThreadQueue.remove(&mAllLink);
  if (mFiber != &platform::Fiber::main_fiber()) delete mFiber;  // null: never ran
}

// The pointer is only looked up, never followed, so it may belong to a task that is already gone.
bool LThread::Exists(const LThread* thread) {
  return thread != nullptr && live_threads().count(thread) != 0;
}

const char* LThread::StateName(std::uint8_t state) {
  // The order must match the values of EThreadState.
  static const char* const names[] = {"Current", "Ready", "Suspended", "Sleeping", "Waiting", "Blocked"};
  return state < 6 ? names[state] : "?";
}

LThread* LThread::Initialize() {
  if (sMainThread != nullptr) return sMainThread;
  platform::install_stack_overflow_reporter();
  sMainThread = new UMainThread();
  sThread = sMainThread;
  return sMainThread;
}

void LThread::ExitThreads() {
  THREAD_ASSERT(sThread == sMainThread);
  // Remaining tasks are dropped where they stand: their stacks are released
  // without unwinding, so no destructor on them runs.
  while (true) {
    // The search starts again from the front after each deletion, since the deleted task's link is
    // no longer there to continue from.
    LThread* victim = nullptr;
    for (ThreadLink* l = sThreadQueue.front(); l && l != sThreadQueue.end_marker(); l = l->next) {
      LThread* t = FromAllLink(l);
      if (t != sMainThread) {
        victim = t;
        break;
      }
    }
    if (victim == nullptr) break;
    // The first call unlinks the task from whichever queue holds it and the other five do nothing.
    // The ready count is not kept up here; it is reset at the end.
    for (auto& queue : sReadyQueue) queue.remove(&victim->mReadyLink);
    if (victim->mSemaphore != nullptr) victim->mSemaphore->mWaiters.remove(&victim->mSemLink);
    delete victim;
  }
  // Tasks deleted while blocked whose block never ended.
  std::vector<LThread*> pending;
  // Collected first, because each destructor erases its task from the set being walked.
  for (const LThread* t : live_threads())
    if (t != sMainThread && t != sDeadThread) pending.push_back(const_cast<LThread*>(t));
  for (LThread* t : pending) {
    for (auto& queue : sReadyQueue) queue.remove(&t->mReadyLink);
    delete t;
  }
  ReapDead();
  for (auto& queue : sReadyQueue) queue.remove(&sMainThread->mReadyLink);
  delete sMainThread;
  sMainThread = sThread = sPrevThread = sLastChoice = nullptr;
  sReadyThreadCount = 0;
  sQuitting = false;
}

void LThread::DoForEach(void (*function)(LThread*, void*), void* argument) {
  for (ThreadLink* l = sThreadQueue.front(); l && l != sThreadQueue.end_marker();) {
    // Read before the call, so the function may delete the task it is given, but not the one after
    // it.
    ThreadLink* next = l->next;
    function(FromAllLink(l), argument);
    l = next;
  }
}

// ---------------------------------------------------------------- queues

void LThread::MakeReady(LThread* thread, std::uint8_t resumed_by) {
  thread->mResumedBy = resumed_by;
  // The reason is recorded even for a task that is still running, and this is what StopAndSwitch
  // tests. Otherwise the task joins the tail of its queue, so equal priorities take turns, and one
  // already queued keeps its place.
  if (thread == sThread && thread->mState == threadState_Current) return;
  thread->mState = threadState_Ready;
  if (!thread->mInReadyQueue) {
    sReadyQueue[thread->mPriority].push_back(&thread->mReadyLink);
    thread->mInReadyQueue = 1;
    ++sReadyThreadCount;
  }
  // A task made ready from the main thread (by the program or by a
  // completion) must not wait for the event loop's idle sleep, as long as
  // the loop will lend it time at all.
  CYieldRepeater* repeater = CYieldRepeater::theYCR;
  if (sThread == sMainThread && !sQuitting && repeater != nullptr && repeater->IsRepeating()) {
    if (platform::EventLoop* loop = platform::EventLoop::current()) loop->set_sleep_ticks(0);
  }
}

LThread* LThread::ChooseNext(LThread* named) {
  // A named task is taken as it is, without a test that it is ready; StopAndSwitch stops it again
  // if nobody had resumed it.
  if (named != nullptr) return named;
  if (sQuitting) return sMainThread;
  CYieldRepeater* repeater = CYieldRepeater::theYCR;
  // The signed difference keeps working when the 32-bit tick counter wraps: with a budget end of
  // 0xFFFFFFF0 and a tick of 0x10 it is 32, so the budget is over. A negative quantum gives a
  // ready main thread the processor at every choice made by a task.
  if (sThread != sMainThread && repeater != nullptr && sMainThread->mState == threadState_Ready &&
      (repeater->mQuantum < 0 ||
       static_cast<std::int32_t>(platform::tick_count() - repeater->mBudgetEnd) > 0)) {
    return sMainThread;
  }
  if (sReadyThreadCount == 0) return sMainThread;
  // The first of the highest queue, unless it yielded for running long:
  // then every other ready task comes first, of any priority.
  LThread* ran_long = nullptr;
  // With a long-running task at priority 5 and an ordinary one at 2, the scan remembers the first
  // and returns the second. The first is returned only when the scan finds nothing else.
  for (int priority = 5; priority >= 0; --priority) {
    ThreadList& queue = sReadyQueue[priority];
    for (ThreadLink* link = queue.front(); link != nullptr && link != queue.end_marker(); link = link->next) {
      LThread* task = FromReadyLink(link);
      if (!task->mRanLong) return task;
      if (ran_long == nullptr) ran_long = task;
    }
  }
  return ran_long != nullptr ? ran_long : sMainThread;
}

void LThread::SwitchIn(LThread* next) { SwitchIn(next, platform::tick_count()); }

void LThread::SwitchIn(LThread* next, std::uint32_t tick) {
  // A task gets its stack when it first runs: tasks that are created in
  // bulk and end quickly then share a few recycled stacks.
  if (next->mFiber == nullptr) {
    next->mFiber = new platform::Fiber(&LThread::FiberEntry, next, next->mStackSize);
    next->mFiber->set_label(next->mName);
  }
  // From here on this is bookkeeping only: the caller must follow it with the fiber switch, unless
  // the task chosen is the one already running.
  sPrevThread = sThread;
  next->mSwapInTick = tick;
  sThread = next;
  if (next->mInReadyQueue) {
    sReadyQueue[next->mPriority].remove(&next->mReadyLink);
    next->mInReadyQueue = 0;
    --sReadyThreadCount;
  }
  next->mState = threadState_Current;
}

void LThread::Reschedule(LThread* named) {
  std::uint32_t tick = platform::tick_count();
  // The poll comes before the choice, so that tasks woken by its completions already take part in
  // it.
  if (++g_switches_since_poll >= kSwitchesPerReactorPoll || tick != g_last_poll_tick) {
    g_switches_since_poll = 0;
    g_last_poll_tick = tick;
    platform::Reactor::instance().poll(0);
  }
  LThread* current = sThread;
  LThread* next = ChooseNext(named);
  sLastChoice = next;
  if (next == current) {
    // Nothing better to run; a completion that arrived meanwhile may have
    // made the caller itself ready again.
    if (current->mState != threadState_Current) {
      // A stopped caller may go on only if something queued it again; SwitchIn then takes it off
      // the queue and makes it Current.
      THREAD_ASSERT(current->mInReadyQueue);
      SwitchIn(current, tick);
      sPrevThread = current;
    }
    return;
  }
  if (current != nullptr && current->mState == threadState_Current) {
    // The state changes first because MakeReady returns early for the running task while it is
    // Current. A caller that was never resumed, as the main thread may be, is not queued;
    // ChooseNext still falls back to the main thread when no task is ready.
    current->mState = threadState_Ready;
    if (current->mResumedBy != resumedBy_None) MakeReady(current, current->mResumedBy);
  }
  SwitchIn(next, tick);
  ++sSwitchCount;
  // Returns only when another task switches back to this fiber, possibly much later, and the task
  // that ran just before may have ended.
  platform::Fiber::switch_to(*next->mFiber);
  ReapDead();
}

void LThread::ReapDead() {
  // Must run on a stack other than the dead task's. Both a fiber's start and its return from a
  // switch come here, so the single slot is empty again before another task can end.
  if (sDeadThread != nullptr && sDeadThread != sThread) {
    LThread* dead = sDeadThread;
    sDeadThread = nullptr;
    delete dead;
  }
}

void LThread::FiberEntry(void* self) {
  // A first run does not come back through Reschedule, so it has to release an ended predecessor
  // itself.
  ReapDead();
  auto* thread = static_cast<LThread*>(self);
  void* result = thread->Run();
  thread->DeleteThread(result);
  ThreadAssert("a finished task was resumed", __FILE__, __LINE__);
}

// ---------------------------------------------------------------- stops

void LThread::StopAndSwitch(const char* operation) {
  // The caller has set the state; it is kept because SwitchIn overwrites it with Current, and a
  // wake without a reason must restore it. Yield(to) naming a stopped task causes such a wake:
  // mResumedBy is still None, so the line is printed and the task stops again.
  std::uint8_t stopped_state = mState;
  mResumedBy = resumedBy_None;
  for (;;) {
    Reschedule(nullptr);
    if (mResumedBy != resumedBy_None) return;
    // Running again without anybody having resumed us: stop again.
    LThread* prev = sPrevThread;
    std::fprintf(stderr, "??? %s err:%d prev:%s(%d) cur:%s(%d) sug:%s(%d)\n", operation, 0,
                prev ? prev->mName : "-Def", prev ? prev->mState : -1, mName, mState,
                sLastChoice ? sLastChoice->mName : "-Def", sLastChoice ? sLastChoice->mState : -1);
    mState = stopped_state;
  }
}

void LThread::RaisePendingError() {
  if (mPendingError != 0) {
    std::int32_t error = mPendingError;
    // Cleared before the throw, so that an error is delivered once.
    mPendingError = 0;
    throw LException(error, "thread error");
  }
}

void LThread::ArmTimer(std::int32_t milliseconds) {
  CancelTimer();
  mTimer = platform::Reactor::instance().add_timer(
      platform::now_nanos() + platform::millis_to_nanos(milliseconds), [this] {
        // The timer has fired, so its id is forgotten before the resume and CancelTimer will not
        // use it again.
        mTimer = 0;
        ThreadAsynchronousResume(this);
      });
}

void LThread::CancelTimer() {
  if (mTimer != 0) {
    platform::Reactor::instance().cancel_timer(mTimer);
    mTimer = 0;
  }
}

void LThread::Yield(LThread* to) {
  LThread* self = sThread;
  Reschedule(to);
  if (self != nullptr) self->RaisePendingError();
}

void LThread::SetPriorityFully(std::uint32_t priority) {
  if (priority > 5) priority = 5;
  if (mInReadyQueue) {
    sReadyQueue[mPriority].remove(&mReadyLink);
    // The task goes to the tail of the new queue, even when the priority is unchanged. The ready
    // count stays the same.
    sReadyQueue[priority].push_back(&mReadyLink);
  }
  mPriority = priority;
  // Raising another task above oneself is a switch point; one's own
  // priority never is.
  if (this != sThread && sThread != nullptr && mState == threadState_Ready && mPriority > sThread->mPriority)
    Yield();
}

void LThread::Suspend() {
  THREAD_ASSERT(this == sThread);
  mState = threadState_Suspended;
  StopAndSwitch("Suspend");
  RaisePendingError();
}

void LThread::Resume() {
  if (mState != threadState_Suspended) throw LException(errThreadBadState, "Resume");
  MakeReady(this, resumedBy_Resume);
  // Only a strictly higher priority switches: a task at 4 resuming another at 4 just queues it and
  // runs on.
  if (sThread != nullptr && mPriority > sThread->mPriority) Yield();
}

void LThread::Sleep(std::int32_t milliseconds) {
  if (milliseconds < 0) ThreadAssert("milliSeconds >= 0", __FILE__, __LINE__);
  if (milliseconds == 0) {
    Yield();
    return;
  }
  if (mState != threadState_Current && mState != threadState_Ready)
    throw LException(errThreadBadState, "Sleep");
  THREAD_ASSERT(this == sThread);
  ArmTimer(milliseconds);
  mState = threadState_Sleeping;
  StopAndSwitch("Sleep");
  // A completion can end the sleep early with the timer still armed. Left alone, it would fire
  // later and cut short an unrelated wait.
  CancelTimer();
  RaisePendingError();
}

void LThread::Wake() {
  if (this == sThread) ThreadAssert("thread != sThread", __FILE__, __LINE__);
  if (mState != threadState_Sleeping) throw LException(errThreadBadState, "Wake");
  CancelTimer();
  MakeReady(this, resumedBy_Wake);
  if (sThread != nullptr && mPriority > sThread->mPriority) Yield();
}

void LThread::Block() {
  THREAD_ASSERT(this == sThread);
  // A completion that came before the stop is used up here, so it is not lost and does not also
  // satisfy the next Block.
  if (mAsyncPending) {
    mAsyncPending = 0;
    return;
  }
  mState = threadState_Blocked;
  StopAndSwitch("Block");
  // DeleteThread was called earlier by another task and only left its mark. Now the task is
  // Current on its own stack, so this second call ends it.
  if (mDeletePending) DeleteThread(mResult);  // does not return
  RaisePendingError();
}

// Belongs before the start of the operation: it drops a completion left from an earlier one, and
// if called later it could drop the awaited one.
void LThread::SetupAsynchronousResume() { mAsyncPending = 0; }

std::int32_t LThread::SuspendUntilAsyncResume(std::int32_t timeout_ms) {
  if (mAsyncPending) {
    mAsyncPending = 0;
    return 0;
  }
  bool timed_out = false;
  // Only a positive time-out arms a timer; 0 waits without limit, just as -1 does.
  if (timeout_ms > 0) {
    mTimer = platform::Reactor::instance().add_timer(
        platform::now_nanos() + platform::millis_to_nanos(timeout_ms), [this, &timed_out] {
          mTimer = 0;
          timed_out = true;
          ThreadAsynchronousResume(this);
        });
  }
  Block();
  CancelTimer();
  return timed_out ? errSemaphoreTimedOut : 0;
}

std::int32_t LThread::SuspendUntilAsyncResume() { return SuspendUntilAsyncResume(thread_WaitForever); }

void LThread::ThreadAsynchronousResume(LThread* thread) {
  // Comes before any use of the record, as a completion may arrive after its task has been
  // deleted.
  if (!Exists(thread)) return;
  switch (thread->mState) {
    case threadState_Sleeping:
    case threadState_Blocked:
    case threadState_Waiting:
      MakeReady(thread, resumedBy_AsyncCompletion);
      break;
    // Suspended and Ready tasks land here as well, so a completion does not end a Suspend.
    default:
      // Not stopped yet: its next Block returns at once.
      thread->mAsyncPending = 1;
      break;
  }
}

std::int32_t LThread::SemWait(LSemaphore* semaphore, std::int32_t timeout_ms) {
  if (semaphore == nullptr) ThreadAssert("inSemaphore != NULL", __FILE__, __LINE__);
  if (mSemaphore != nullptr) ThreadAssert("mSemaphore == NULL", __FILE__, __LINE__);
  THREAD_ASSERT(this == sThread);
  // A time-out of 0 is refused, so a caller that does not want to wait must settle that before
  // coming here.
  if (!(timeout_ms == thread_WaitForever || timeout_ms > 0))
    ThreadAssert("inMilliSeconds == thread_WaitForever || inMilliSeconds > 0", __FILE__, __LINE__);
  // Each waiter takes its count in advance, so a negative count shows how many are queued: from 0,
  // two waiters make -2, and one timing out brings it back to -1.
  --semaphore->mCount;
  mSemaphore = semaphore;
  semaphore->mWaiters.push_back(&mSemLink);
  mState = threadState_Waiting;
  if (timeout_ms > 0) ArmTimer(timeout_ms);
  StopAndSwitch("SemWait");
  CancelTimer();
  std::int32_t error;
  // mSemaphore tells the outcomes apart, so whoever grants the count must unlink the task and
  // clear this field before waking it. In the other branch a pending error of 0 means the
  // semaphore was obtained.
  if (mSemaphore == semaphore) {
    // Still queued: the time-out ran out before a signal came.
    semaphore->mWaiters.remove(&mSemLink);
    ++semaphore->mCount;
    mSemaphore = nullptr;
    error = mPendingError != 0 ? mPendingError : errSemaphoreTimedOut;
  } else {
    error = mPendingError;
  }
  mPendingError = 0;
  return error;
}

void LThread::DeleteThread(void* result) {
  mResult = result;
  if (mResultHolder != nullptr) *mResultHolder = result;
  if (mState == threadState_Blocked && this != sThread) {
    // Deleted when its block ends (Block); until then the completion can
    // still find it, though it is in the list of tasks no more.
    mDeletePending = true;
    mPendingError = errThreadDeleted;
    sThreadQueue.remove(&mAllLink);
    return;
  }
  CancelTimer();
  if (mInReadyQueue) {
    sReadyQueue[mPriority].remove(&mReadyLink);
    mInReadyQueue = 0;
    --sReadyThreadCount;
  }
  if (mState == threadState_Waiting && mSemaphore != nullptr) {
    mSemaphore->mWaiters.remove(&mSemLink);
    // Gives back the count SemWait took in advance.
    ++mSemaphore->mCount;
    mSemaphore = nullptr;
    mPendingError = errThreadDeleted;
  }
  // Called once the task is off the ready and semaphore queues but while its record is still
  // whole.
  ThreadDied();
  mName = "#ThreadDied#";
  if (this != sThread) {
    // The record is gone after this, so a caller deleting another task must not use the pointer
    // again, except when that task was Blocked.
    delete this;
    return;
  }
  // The running task ends: its stack is released by whoever runs next.
  sThread = nullptr;
  // Taken out of the set before the stack is left, so a late completion finds no such task.
  live_threads().erase(this);
  sThreadQueue.remove(&mAllLink);
  sDeadThread = this;
  LThread* next = ChooseNext(nullptr);
  SwitchIn(next);
  sPrevThread = nullptr;
  ++sSwitchCount;
  // Does not return; the next task to run deletes this record and its stack through ReapDead.
  platform::Fiber::exit_to(*next->mFiber);
}

// A hook for derived classes. It runs on the stack of whoever calls DeleteThread, and tasks
// dropped by ExitThreads do not get it.
void LThread::ThreadDied() {}

void LThread::Dump() {
  // The newline comes first and none follows, so output printed after a dump must start its own
  // line.
  std::printf("\n#%-3lu %-9s  %c%c%c%-2c 0x%08lx %s", static_cast<unsigned long>(mThreadId),
              StateName(mState), this == sMainThread ? 'M' : ' ', mPreemptive ? 'P' : 'C',
              mRecycle ? 'R' : ' ', mFloatingPoint ? 'F' : ' ',
              static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(mSemaphore)), mName);
}

// ---------------------------------------------------------------- simple

LSimpleThread::LSimpleThread(ThreadEntry entry, void* argument, std::size_t stack_size)
    : LThread(false, stack_size), mEntry(entry), mArgument(argument) {}

// FiberEntry passes the returned value to DeleteThread, which stores it in mResult and in the
// result holder if there is one.
void* LSimpleThread::Run() { return mEntry(this, mArgument); }
