// The main-sequence call queue and its loop.
#include "runtime/queues/msequence.h"

#include "runtime/scheduler/lock.h"
#include "runtime/system/panic.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

#include <cstring>

namespace {

// One request; it lives on the poster's stack while the poster sleeps.
struct MS_INFO {
  MS_INFO* next;
  ms_func function;
  std::intptr_t argument;
  char label[256];
  std::intptr_t result;
  bool done;  // set by the loop, under the lock, once the result is in
};

constexpr int kLevels = 6;

MS_INFO* level_head[kLevels];
MS_INFO* level_tail[kLevels];
SEM* mseq_que_lock = nullptr;
// The request whose function the loop is running.
MS_INFO* ms_processed = nullptr;
TID loop_task_id = nullptr;
TID serving_task = nullptr;
bool initialised = false;
bool loop_started = false;

void copy_label(char (&field)[256], const char* label) {
  if (label == nullptr) label = "";
  std::size_t n = std::strlen(label);
  if (n > sizeof field - 1) n = sizeof field - 1;
  std::memcpy(field, label, n);
  field[n] = 0;
}

// Under mseq_que_lock: the first request of the highest non-empty level.
MS_INFO* take_next_request() {
  for (int level = kLevels - 1; level >= 0; --level) {
    MS_INFO* request = level_head[level];
    if (request == nullptr) continue;
    level_head[level] = request->next;
    if (level_head[level] == nullptr) level_tail[level] = nullptr;
    request->next = nullptr;
    return request;
  }
  return nullptr;
}

void append_request(MS_INFO* request, int level) {
  if (level < 0) level = 0;
  if (level >= kLevels) level = kLevels - 1;
  request->next = nullptr;
  if (level_tail[level] == nullptr) {
    level_head[level] = request;
  } else {
    level_tail[level]->next = request;
  }
  level_tail[level] = request;
}

}  // namespace

void init_msequence() {
  loop_task_id = get_tid();
  i_new_lock(&mseq_que_lock, kLockNumberMainSequence);
  for (int level = 0; level < kLevels; ++level) level_head[level] = level_tail[level] = nullptr;
  initialised = true;
}

bool ms_loop_started() { return loop_started; }

void ms_loop() {
  serving_task = get_tid();
  loop_started = true;
  for (;;) {
    i_lock_task(mseq_que_lock);
    MS_INFO* request = take_next_request();
    if (request == nullptr) {
      i_sleep_task(&mseq_que_lock, mseq_que_lock);
      continue;
    }
    i_unlock_task(mseq_que_lock, "ms_loop");
    ms_processed = request;
    std::intptr_t result = request->function(request->argument);
    ms_processed = nullptr;
    i_lock_task(mseq_que_lock);
    request->result = result;
    request->done = true;
    wakeup_task(request);
    i_unlock_task(mseq_que_lock, "ms_loop");
  }
}

std::intptr_t ms_do(ms_func function, std::intptr_t argument, const char* label) {
  if (!initialised) er_panic("????\n");
  TID self = get_tid();
  // The loop waiting for itself would never wake: a function it runs that
  // posts again runs the inner function at once.
  if (self == loop_task_id || self == serving_task || !loop_started) return function(argument);

  MS_INFO request{};
  request.function = function;
  request.argument = argument;
  copy_label(request.label, label);
  // Taking the lock raises the poster to 3 or more, and that raised priority
  // is its level. The poster does not take the lock again after its sleep, so
  // its own priority is given back here.
  int previous = get_pri(nullptr);
  i_lock_task(mseq_que_lock);
  append_request(&request, get_pri(nullptr));
  wakeup_task(&mseq_que_lock);
  // The request is queued and the loop woken before this sleep releases the
  // lock, and the loop marks it done under the lock, so its wake-up cannot be
  // missed; a stray wake-up of the request's address only tests again.
  while (!request.done) {
    i_sleep_task(&request, mseq_que_lock);
    i_lock_task(mseq_que_lock);
  }
  i_unlock_task(mseq_que_lock, "ms_do");
  change_pri(nullptr, previous);
  return request.result;
}
