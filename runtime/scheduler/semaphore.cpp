/*
 * A counting semaphore whose waits end in the calling thread's own SemWait when no count is free.
 * Signal passes a count straight to the first queued waiter, or just counts up. The main thread is
 * never in mWaiters through its SemWait: it polls mCount, so counting up is enough to end its
 * wait.
 */
#include "runtime/scheduler/lthread.h"

LSemaphore::LSemaphore(std::int32_t initial_count) : mCount(initial_count) {
  if (initial_count < 0) ThreadAssert("initialCount >= 0", __FILE__, __LINE__);
}

LSemaphore::~LSemaphore() {
  while (ThreadLink* link = mWaiters.front()) {
    LThread* waiter = LThread::FromSemLink(link);
    mWaiters.remove(link);
    waiter->mSemaphore = nullptr;
    waiter->mPendingError = errSemaphoreDestroyed;
    LThread::MakeReady(waiter, LThread::resumedBy_Signal);
  }
}

std::int32_t LSemaphore::Wait(std::int32_t timeout_ms) {
  LThread* self = LThread::sThread;
  if (self == nullptr || self == LThread::sMainThread) {
    if (self == nullptr) {
      // Before the scheduler exists there is nobody to wait for.
      if (mCount > 0) {
        --mCount;
        return 0;
      }
      ThreadAssert("sThread != NULL", __FILE__, __LINE__);
    }
    // The main thread comes here even with a count free, because its SemWait also raises
    // mainThreadLock, which Signal lowers again.
    return self->SemWait(this, timeout_ms);
  }
  if (mCount > 0) {
    --mCount;
    return 0;
  }
  if (timeout_ms == thread_NoWait) return errSemaphoreTimedOut;
  return self->SemWait(this, timeout_ms);
}

void LSemaphore::Signal() {
  LThread* self = LThread::sThread;
  LThread* woken = nullptr;
  ThreadLink* first = mWaiters.front();
  // With one waiter at -1 the count rises only to 0, so a newcomer cannot take the woken task's
  // turn.
  if (mCount < 0 && first != nullptr) {
    woken = LThread::FromSemLink(first);
    mWaiters.remove(first);
    woken->mSemaphore = nullptr;
    ++mCount;
    LThread::MakeReady(woken, LThread::resumedBy_Signal);
  } else {
    ++mCount;
  }
  if (self != nullptr && self == LThread::sMainThread && mainThreadLock > 0) {
    if (--mainThreadLock == 0 && CYieldRepeater::theYCR != nullptr) CYieldRepeater::theYCR->StartRepeating();
  }
  if (woken != nullptr && self != nullptr && woken->mPriority > self->mPriority) LThread::Yield();
}
