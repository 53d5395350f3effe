// Wait channels: a task registers on an address and sleeps; a wake-up of
// the address resumes every task registered on it.
#include "runtime/scheduler/sleep_wake.h"

#include "platform/clock.h"
#include "runtime/system/panic.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"

#include <cstdint>
#include <cstdio>

namespace {

struct THREAD_BLOCK {
  THREAD_BLOCK* next;
  std::uintptr_t channel;
  LThread* task;
};

constexpr int kBlockPoolSize = 1000;
constexpr int kSleepBuckets = 127;

THREAD_BLOCK g_block_pool[kBlockPoolSize];
THREAD_BLOCK* tb_free_list = nullptr;
int g_blocks_in_use = 0;
SEM* block_lock = nullptr;

THREAD_BLOCK* SW_HASH[kSleepBuckets];
D_SEM* sw_lock = nullptr;

int bucket_of(std::uintptr_t channel) { return static_cast<int>(channel % kSleepBuckets); }

// The pool is taken from and given back to only inside sw_lock, with no
// switch point in between, so block_lock (still made, for the lock list)
// would be a second take that nothing could ever contend: it is not taken,
// which saves a quarter of a sleep/wake round trip.
//
// More sleepers than the pool holds (a task per queued event of a long
// list, all waiting for one lock) get blocks of a further chunk: a stop
// here would have to log while holding sw_lock, and the log's own wake-up
// waits for sw_lock, so the process hung instead of stopping. The chunks
// stay for the process's life, as the pool does.
constexpr int kBlockChunk = 256;

THREAD_BLOCK* new_block() {
  if (tb_free_list == nullptr) {
    auto* chunk = new THREAD_BLOCK[kBlockChunk]{};
    for (int i = 0; i < kBlockChunk; ++i) {
      chunk[i].next = tb_free_list;
      tb_free_list = &chunk[i];
    }
  }
  THREAD_BLOCK* block = tb_free_list;
  tb_free_list = block->next;
  ++g_blocks_in_use;
  return block;
}

void free_block(THREAD_BLOCK* block) {
  block->next = tb_free_list;
  tb_free_list = block;
  --g_blocks_in_use;
}

// sw_lock is held only between two points with no switch point between
// them: the holder runs at priority 5, so a task it resumes cannot take the
// processor, and nothing inside waits. A task's take therefore finds it
// free, and only its holder record is written; the main thread, and a take
// that would find it held, go the full way.
void take_sw_lock(LThread* self, const char* file, int line) {
  if (!sw_lock->TakeFree()) {
    _lock_task(sw_lock, file, line);
    return;
  }
  sw_lock->holder = self;
  sw_lock->holder_name = self->mName;
  sw_lock->lock_file = file;
  sw_lock->lock_line = line;
  sw_lock->lock_time = platform::mono_seconds();
}

// The release's counterpart: a release nobody waits for only records the
// releaser and counts up, and a task that may yield still checks how long
// it has run, as every release does.
void release_sw_lock(LThread* self, int may_yield, const char* file, int line) {
  if (self == nullptr || !sw_lock->GiveBackUnwaited()) {
    _unlock_task_f(sw_lock, may_yield, file, line);
    return;
  }
  sw_lock->holder = nullptr;
  sw_lock->lock_file = nullptr;
  sw_lock->releaser = self;
  sw_lock->releaser_name = self->mName;
  sw_lock->release_file = file;
  sw_lock->release_line = line;
  if (may_yield) yield_if_running_long();
}

// The running task's priority raised to 5 for the sleep table; its own
// priority is a field while it runs, so this never switches.
int raise_to_top(LThread* self) {
  if (self == nullptr) return push_pri(5);
  int previous = static_cast<int>(self->GetPriority());
  if (previous < 5) self->SetPriority(5);
  return previous;
}

void restore_priority(LThread* self, int previous) {
  if (self == nullptr) {
    change_pri(nullptr, previous);
    return;
  }
  self->SetPriority(static_cast<std::uint32_t>(previous < 0 ? 0 : previous));
}

// A task (not the main thread) that finds the sleep table free and hands
// over no lock of its own has no switch point between its take and its
// release of sw_lock: no other task, the lock monitor included, can see the
// lock held, so the take, the holder record and the raise to priority 5
// that keeps a resumed task from taking over would change nothing anyone
// observes. Such sleeps and wake-ups go the short way.
bool table_free_for_task(LThread* self) {
  return self != nullptr && self != LThread::GetMainThread() && sw_lock->Count() > 0 && !sw_lock->HasWaiters();
}

void register_sleeper(const void* channel, LThread* self) {
  THREAD_BLOCK* block = new_block();
  block->channel = reinterpret_cast<std::uintptr_t>(channel);
  block->task = self;
  int b = bucket_of(block->channel);
  block->next = SW_HASH[b];
  SW_HASH[b] = block;
}

void suspend_sleeper(LThread* self, const char* file, int line) {
  self->NoteSite(file, line);
  // Nothing between registering and suspending can switch, so a wake-up
  // cannot slip in between.
  bool failed = false;
  try {
    self->Suspend();
  } catch (...) {
    failed = true;
  }
  if (failed) er_panic("Thread Suspend Failure");
}

// Resumes every sleeper on `wanted` without switching.
void resume_sleepers(std::uintptr_t wanted) {
  THREAD_BLOCK** link = &SW_HASH[bucket_of(wanted)];
  while (*link != nullptr) {
    THREAD_BLOCK* block = *link;
    if (block->channel != wanted) {
      link = &block->next;
      continue;
    }
    *link = block->next;
    LThread* task = block->task;
    free_block(block);
    bool failed = false;
    try {
      task->ResumeWithoutSwitch();
    } catch (...) {
      failed = true;
    }
    if (failed) {
      std::fprintf(stderr, "\n\n\n\n thread:%s[tid:%lx] state:%d\n\n\n", task->mName,
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(task)), task->mState);
      er_panic("Thread Resume Failure\n");
    }
  }
}

}  // namespace

void init_thread_block() {
  i_new_lock(&block_lock, kLockNumberBlockPool);
  tb_free_list = nullptr;
  for (int i = kBlockPoolSize - 1; i >= 0; --i) {
    g_block_pool[i].next = tb_free_list;
    tb_free_list = &g_block_pool[i];
  }
  g_blocks_in_use = 0;
}

int thread_blocks_in_use() { return g_blocks_in_use; }

void sw_init() {
  sw_lock = xx_new_lock(kLockNumberSleepTable, __FILE__, __LINE__);
  for (auto& bucket : SW_HASH) bucket = nullptr;
}

void _sleep_task(const void* channel, D_SEM* lock, const char* file, int line) {
  LThread* self = LThread::GetCurrentThread();
  if (lock == nullptr && table_free_for_task(self)) {
    register_sleeper(channel, self);
    suspend_sleeper(self, file, line);
    return;
  }
  int previous = raise_to_top(self);
  take_sw_lock(self, __FILE__, __LINE__);
  register_sleeper(channel, self);
  if (lock != nullptr) _unlock_task_f(lock, 0, file, line);
  release_sw_lock(self, 0, __FILE__, __LINE__);
  restore_priority(self, previous);
  suspend_sleeper(self, file, line);
}

void _i_sleep_task(const void* channel, SEM* lock, const char* file, int line) {
  _sleep_task(channel, lock != nullptr ? lock->lock : nullptr, file, line);
}

void _wakeup_task(const void* channel, const char* file, int line) {
  LThread* self = LThread::GetCurrentThread();
  if (table_free_for_task(self)) {
    self->NoteSite(file, line);
    resume_sleepers(reinterpret_cast<std::uintptr_t>(channel));
    // A wake-up is still a switch point for a task that has run long.
    yield_if_running_long();
    return;
  }
  int previous = raise_to_top(self);
  if (self != nullptr) self->NoteSite(file, line);
  take_sw_lock(self, file, line);
  resume_sleepers(reinterpret_cast<std::uintptr_t>(channel));
  release_sw_lock(self, 1, file, line);
  restore_priority(self, previous);
}
