// The main thread: it runs the event loop and is never stopped. Its waits
// hand the processor to ready tasks, or wait in the reactor when none is
// ready, until they are satisfied or the application quits.
#include "runtime/scheduler/lthread.h"

#include "platform/clock.h"

#include <cstdio>

std::int32_t mainThreadLock = 0;

UMainThread::UMainThread() : LThread(MainTag{}) {
  mName = "MainThread";
  mPriority = 0;
  mState = threadState_Current;
  mResumedBy = resumedBy_Resume;
  mFiber->set_label(mName);
}

void* UMainThread::Run() {
  std::printf("Entering UMainThread::Run() -- this should never happen!\n");
  return nullptr;
}

void LThread::MainIdleStep(platform::Nanos until) {
  if (sReadyThreadCount > 0) {
    Yield();
    return;
  }
  platform::Nanos timeout = -1;
  if (until >= 0) {
    timeout = until - platform::now_nanos();
    if (timeout < 0) timeout = 0;
  }
  platform::Reactor::instance().poll(timeout);
}

void UMainThread::Suspend() {
  mMainSuspended = true;
  while (mMainSuspended && !sQuitting) MainIdleStep(-1);
  mMainSuspended = false;
}

void UMainThread::Resume() {
  if (!mMainSuspended) throw LException(errThreadBadState, "Resume");
  mMainSuspended = false;
}

void UMainThread::Sleep(std::int32_t milliseconds) {
  if (milliseconds < 0) ThreadAssert("milliSeconds >= 0", __FILE__, __LINE__);
  platform::Nanos until = platform::now_nanos() + platform::millis_to_nanos(milliseconds);
  if (milliseconds == 0) {
    MainIdleStep(until);
    return;
  }
  while (platform::now_nanos() < until && !sQuitting) MainIdleStep(until);
}

void UMainThread::Block() {
  while (!mAsyncPending && !sQuitting) MainIdleStep(-1);
  mAsyncPending = 0;
}

std::int32_t UMainThread::SemWait(LSemaphore* semaphore, std::int32_t timeout_ms) {
  (void)timeout_ms;  // the main thread always waits until it has the count
  if (CYieldRepeater::theYCR != nullptr) CYieldRepeater::theYCR->StopRepeating();
  while (semaphore->mCount <= 0 && !sQuitting) MainIdleStep(-1);
  // When quitting, the count is taken even though another task holds it;
  // the holder's later release finds no waiter and only counts up again.
  ++mainThreadLock;
  --semaphore->mCount;
  return 0;
}
