// Lending the event loop's idle time to tasks.
#include "runtime/scheduler/lthread.h"

#include "platform/clock.h"
#include "platform/reactor.h"

#include <cstdio>

CYieldRepeater* CYieldRepeater::theYCR = nullptr;
CYieldRepeater* CYieldRepeater::sCYieldRepeater = nullptr;

namespace {
// A task that keeps the processor longer than this between two switch
// points is named in the heavy-thread report.
constexpr std::uint32_t kHeavyTicks = 6;
}  // namespace

CYieldRepeater::CYieldRepeater(std::int32_t quantum, SleepTimeSetter set_sleep_time,
                               const std::int32_t* busy_level)
    : mQuantum(quantum), mSetSleepTime(set_sleep_time), mBusyLevel(busy_level) {
  theYCR = sCYieldRepeater = this;
  mBudgetEnd = platform::tick_count() - 1;
  StartRepeating();
}

CYieldRepeater::~CYieldRepeater() {
  if (theYCR == this) theYCR = sCYieldRepeater = nullptr;
}

void CYieldRepeater::SpendTime(const platform::Event* event) {
  if (event != nullptr) {
    // Something is to be handled: tasks only get the loop's idle time.
    if (mSetSleepTime) mSetSleepTime(0);
    return;
  }
  LThread* main = LThread::GetMainThread();
  main->SetPriority(0);
  if (mQuantum < 0) {
    LThread::Yield();
  } else {
    if (mSetSleepTime) mSetSleepTime(0);
    mBudgetEnd = platform::tick_count() + static_cast<std::uint32_t>(mQuantum);
    bool idle = false;
    for (;;) {
      if (LThread::ReadyCount() == 0 || LThread::IsQuitting()) {
        idle = LThread::ReadyCount() == 0;
        break;
      }
      std::uint64_t switches = LThread::SwitchCount();
      LThread::Yield();
      // I/O that completed while tasks ran makes its tasks ready now.
      platform::Reactor::instance().poll(0);
      std::uint32_t now = platform::tick_count();
      LThread* previous = LThread::GetPreviousThread();
      if (previous != nullptr && previous != main && now - previous->mSwapInTick > kHeavyTicks) {
        std::fprintf(stderr, "!!! Heavy Thread : %s(%.1fsec)\n", previous->mName,
                    static_cast<double>(now - previous->mSwapInTick) / 60.0);
      }
      if (switches == LThread::SwitchCount() || previous == main) {
        idle = true;  // nothing else ran
        break;
      }
      if (static_cast<std::int32_t>(now - mBudgetEnd) > 0) break;
    }
    if (idle && (mBusyLevel == nullptr || *mBusyLevel == 0) && mSetSleepTime) mSetSleepTime(1);
  }
  main->SetPriority(5);
  // Outside the lending the budget end lies in the past, so the main thread
  // is chosen first at every switch point of a task.
  mBudgetEnd = platform::tick_count() - 1;
}
