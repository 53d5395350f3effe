// Cooperative tasks: the thread class, the scheduler, semaphores and the
// repeater that lends the event loop's idle time to tasks.
//
// Exactly one task runs at a time. The processor changes hands only at the
// switch points: waiting for a held lock, sleeping, blocking, making a task
// of strictly higher priority ready, raising another task above oneself,
// releasing a lock after 4 or more ticks, or an explicit Yield.
#pragma once

#include "platform/event_loop.h"
#include "platform/fiber.h"
#include "platform/reactor.h"

#include <cstddef>
#include <cstdint>
#include <exception>

class LSemaphore;
class CYieldRepeater;

// Error codes posted to tasks and returned by semaphore waits.
enum : std::int32_t {
  errThreadDeleted = 28000,       // the task was deleted while it waited
  errThreadBadState = 28001,      // the operation does not fit the state
  errSemaphoreDestroyed = 28020,  // the semaphore went away under a waiter
  errSemaphoreTimedOut = 28021,   // not obtained: no count, or time-out ran out
};

constexpr std::int32_t thread_WaitForever = -1;
constexpr std::int32_t thread_NoWait = 0;

// The class library's exception: a message and a number.
class LException : public std::exception {
 public:
  LException(std::int32_t code, const char* message = "") : mErrorCode(code), mMessage(message) {}
  const char* what() const noexcept override { return mMessage; }
  std::int32_t GetErrorCode() const { return mErrorCode; }

 private:
  std::int32_t mErrorCode;
  const char* mMessage;
};

// Intrusive doubly linked list of threads, used for the ready queues and
// semaphore wait queues (each thread has one link for each).
struct ThreadLink {
  ThreadLink* prev = nullptr;
  ThreadLink* next = nullptr;
};

class ThreadList {
 public:
  ThreadList() { head_.prev = head_.next = &head_; }
  bool empty() const { return head_.next == &head_; }
  void push_back(ThreadLink* link);
  void remove(ThreadLink* link);
  ThreadLink* front() const { return empty() ? nullptr : head_.next; }
  ThreadLink* end_marker() { return &head_; }

 private:
  ThreadLink head_;
};

// Where a task last took a lock or went to sleep, for the lock monitor.
// Callers pass constant text (__FILE__), so the file is kept by pointer.
struct LastSite {
  std::int32_t line = 0;
  const char* file = "";
  std::uint32_t tick = 0;
};

class LThread {
 public:
  enum EThreadState : std::uint8_t {
    threadState_Current = 0,
    threadState_Ready = 1,
    threadState_Suspended = 2,
    threadState_Sleeping = 3,
    threadState_Waiting = 4,
    threadState_Blocked = 5,
  };
  enum EResumedBy : std::uint8_t {
    resumedBy_None = 0,
    resumedBy_Resume = 1,
    resumedBy_AsyncCompletion = 2,
    resumedBy_Wake = 3,
    resumedBy_Signal = 4,
  };

  LThread(bool preemptive, std::size_t stack_size = 0, std::uint32_t options = 0,
          void** result_holder = nullptr);
  virtual ~LThread();
  LThread(const LThread&) = delete;
  LThread& operator=(const LThread&) = delete;

  virtual void DeleteThread(void* result = nullptr);
  virtual void Suspend();
  virtual void Resume();
  // Resume without the switch a higher-priority task's resumption makes:
  // for code that wakes several tasks at once and gives the processor up
  // only at its end, as if it ran at the top priority meanwhile.
  void ResumeWithoutSwitch() {
    if (this == sMainThread) {
      Resume();  // the main thread's never switches
      return;
    }
    if (mState != threadState_Suspended) throw LException(errThreadBadState, "Resume");
    MakeReady(this, resumedBy_Resume);
  }
  virtual void Sleep(std::int32_t milliseconds);
  virtual void Wake();
  virtual void Block();
  // Arms the task for an asynchronous completion, then blocks until it
  // arrives or `timeout_ms` runs out (-1: for ever). 0 or 28021.
  virtual void SetupAsynchronousResume();
  virtual std::int32_t SuspendUntilAsyncResume(std::int32_t timeout_ms);
  virtual std::int32_t SuspendUntilAsyncResume();
  virtual void Dump();
  virtual void* Run() = 0;
  virtual void ThreadDied();
  virtual std::int32_t SemWait(LSemaphore* semaphore, std::int32_t timeout_ms);

  // Sets up the scheduler and makes the calling OS thread the main thread.
  static LThread* Initialize();
  // Deletes every remaining task without unwinding it, then the main thread.
  static void ExitThreads();
  static bool IsInitialized() { return sMainThread != nullptr; }

  static void Yield(LThread* to = nullptr);
  // The running task's own priority is only a field while it is not
  // queued (it never switches); the rest takes the full way.
  void SetPriority(std::uint32_t priority) {
    if (this == sThread && !mInReadyQueue) {
      mPriority = priority > 5 ? 5 : priority;
      return;
    }
    SetPriorityFully(priority);
  }
  void SetPriorityFully(std::uint32_t priority);
  std::uint32_t GetPriority() const { return mPriority; }

  // From a completion or timer routine: a stopped task becomes Ready.
  static void ThreadAsynchronousResume(LThread* thread);
  static void DoForEach(void (*function)(LThread*, void*), void* argument);

  static LThread* GetCurrentThread() { return sThread; }
  static LThread* GetMainThread() { return sMainThread; }
  static LThread* GetPreviousThread() { return sPrevThread; }
  static bool InMainThread() { return sThread == sMainThread; }
  static std::uint16_t ReadyCount() { return sReadyThreadCount; }
  static bool Exists(const LThread* thread);

  // The application's quitting state, tested by the scheduler and by the
  // main thread's waits.
  static void SetQuitting(bool quitting) { sQuitting = quitting; }
  static bool IsQuitting() { return sQuitting; }

  static const char* StateName(std::uint8_t state);

  // Records the site of a lock take or a sleep.
  void NoteSite(const char* file, int line) {
    mLastSite.line = line;
    mLastSite.file = file != nullptr ? file : "";
    mLastSite.tick = platform::tick_count();
  }

  // Switch and choice counters, for the demo and benchmarks.
  static std::uint64_t SwitchCount() { return sSwitchCount; }

  // Fields of the task record.
  std::uint32_t mSwapInTick = 0;
  const char* mName = "no_name";
  LastSite mLastSite;
  void* mResult = nullptr;
  LSemaphore* mSemaphore = nullptr;
  std::int32_t mPendingError = 0;
  std::uint8_t mState = threadState_Suspended;
  std::uint8_t mPreemptive = 0;
  std::uint8_t mRecycle = 0;
  std::uint8_t mFloatingPoint = 0;
  std::uint8_t mAsyncPending = 0;
  std::uint32_t mPriority = 4;
  std::uint8_t mResumedBy = resumedBy_None;
  std::uint32_t mThreadId = 0;
  // Per-task word for the runtime's own bookkeeping (not an area table).
  void* mUserData = nullptr;
  // Whose environment tables the task may change: 0 any; otherwise only
  // the tables made under this owner (a peer connection's). A new task
  // starts with its maker's, so a task a peer starts is held as the peer.
  std::uint32_t mEnvOwner = 0;
  // Set while the task yields because it has run long: the next choice
  // passes it over for any other ready task, whatever their priorities,
  // so that a busy task of high priority cannot starve the lower ones
  // (and the task that would stop it).
  bool mRanLong = false;
  // Deleted while Blocked: the record stays until the block ends, since
  // the asynchronous operation it waits for still refers to the task (and
  // often to data on its stack); then the task ends without running on.
  bool mDeletePending = false;

 protected:
  struct MainTag {};
  explicit LThread(MainTag);

  // Stops the running task (its state already set) until it is made ready.
  void StopAndSwitch(const char* operation);
  void RaisePendingError();
  void ArmTimer(std::int32_t milliseconds);
  void CancelTimer();

  static void MakeReady(LThread* thread, std::uint8_t resumed_by);
  static void Reschedule(LThread* named);
  static LThread* ChooseNext(LThread* named);
  static void SwitchIn(LThread* next);
  // The same with the tick the caller has read already.
  static void SwitchIn(LThread* next, std::uint32_t tick);
  static void ReapDead();
  // The main thread's way of waiting: run ready tasks, or the reactor when
  // none is ready, without ever leaving the main stack.
  static void MainIdleStep(platform::Nanos until);

  static void FiberEntry(void* self);

  platform::Fiber* mFiber = nullptr;  // made when the task first runs
  std::size_t mStackSize = 0;
  void** mResultHolder = nullptr;
  platform::Reactor::TimerId mTimer = 0;
  ThreadLink mReadyLink;
  ThreadLink mSemLink;
  ThreadLink mAllLink;
  std::uint8_t mInReadyQueue = 0;
  bool mMainSuspended = false;

  static LThread* sThread;
  static LThread* sMainThread;
  static LThread* sPrevThread;
  static LThread* sLastChoice;
  static LThread* sDeadThread;
  static ThreadList sReadyQueue[6];
  static std::uint16_t sReadyThreadCount;
  static ThreadList sThreadQueue;
  static bool sQuitting;
  static std::uint64_t sSwitchCount;
  static std::uint32_t sNextThreadId;

  friend class LSemaphore;
  friend class UMainThread;
  friend class CYieldRepeater;
  static LThread* FromReadyLink(ThreadLink* link);
  static LThread* FromSemLink(ThreadLink* link);
  static LThread* FromAllLink(ThreadLink* link);
};

// Count of semaphores the main thread holds; while it is not 0 the main
// thread lends no time to tasks.
extern std::int32_t mainThreadLock;

// The main thread: it is never stopped in the platform's sense; its waits
// run other tasks, or the reactor, until they are satisfied.
class UMainThread : public LThread {
 public:
  UMainThread();
  void Suspend() override;
  void Resume() override;
  void Sleep(std::int32_t milliseconds) override;
  void Block() override;
  std::int32_t SemWait(LSemaphore* semaphore, std::int32_t timeout_ms) override;
  void* Run() override;
};

// A task with an entry function and an argument.
class LSimpleThread : public LThread {
 public:
  using ThreadEntry = void* (*)(LThread* thread, void* argument);
  LSimpleThread(ThreadEntry entry, void* argument, std::size_t stack_size = 0);
  void* Run() override;

 private:
  ThreadEntry mEntry;
  void* mArgument;
};

class LSemaphore {
 public:
  explicit LSemaphore(std::int32_t initial_count = 0);
  virtual ~LSemaphore();
  LSemaphore(const LSemaphore&) = delete;
  LSemaphore& operator=(const LSemaphore&) = delete;

  virtual void Signal();
  // Time-out in ms: -1 for ever, 0 for none. 0 when obtained, else a code.
  virtual std::int32_t Wait(std::int32_t timeout_ms = thread_WaitForever);

  std::int32_t Count() const { return mCount; }
  bool HasWaiters() { return !mWaiters.empty(); }

  // What Wait and Signal do on their common path, inline: a task (not the
  // main thread) takes a free count; a release with nobody waiting, made
  // by a task, only gives the count back. False when the full call is
  // needed. Only for semaphores whose Wait and Signal are these classes'.
  bool TakeFree() {
    LThread* self = LThread::sThread;
    if (self == nullptr || self == LThread::sMainThread || mCount <= 0) return false;
    --mCount;
    return true;
  }
  bool GiveBackUnwaited() {
    LThread* self = LThread::sThread;
    if (self == nullptr || self == LThread::sMainThread || !mWaiters.empty()) return false;
    ++mCount;
    return true;
  }

 protected:
  std::int32_t mCount;
  ThreadList mWaiters;
  friend class LThread;
  friend class UMainThread;
};

class CSemaphore;

// Lends the main thread's idle time to ready tasks in budgets of mQuantum
// ticks; called on every pass of the event loop.
class CYieldRepeater : public platform::Periodical {
 public:
  using SleepTimeSetter = std::int32_t (*)(std::int32_t request);

  CYieldRepeater(std::int32_t quantum, SleepTimeSetter set_sleep_time, const std::int32_t* busy_level);
  ~CYieldRepeater() override;
  void SpendTime(const platform::Event* event) override;

  std::int32_t mQuantum;
  std::uint32_t mBudgetEnd = 0;

  static CYieldRepeater* theYCR;
  static CYieldRepeater* sCYieldRepeater;

 private:
  SleepTimeSetter mSetSleepTime;
  const std::int32_t* mBusyLevel;
};

// Ends the program when an internal rule of the scheduler is broken.
[[noreturn]] void ThreadAssert(const char* message, const char* file, int line);
