// The parse lock (100): guards the delay stacks and the busy flags of all
// reader contexts. Re-entrant for its owner; the first take raises the
// task's priority through parse_lock_ctl, the last release restores it.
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

int g_saved_priority = 0;

}  // namespace

void _xx_lock_parse(const char* file, int line) {
  const TID self = get_tid();
  if (parse_lock_cnt > 0 && parse_lock_task == self) {
    ++parse_lock_cnt;
    return;
  }
  const int saved = push_pri_pctl(&parse_lock_ctl);
  _lock_task(parse_lock->lock, file, line);
  parse_lock_task = self;
  parse_lock_cnt = 1;
  g_saved_priority = saved;
}

void unlock_parse(const char* label) {
  if (parse_lock_cnt <= 0 || parse_lock_task != get_tid()) er_panic("unlock_parse");
  if (--parse_lock_cnt > 0) return;
  parse_lock_task = nullptr;
  const int saved = g_saved_priority;
  _unlock_task(parse_lock->lock, label, __FILE__, __LINE__);
  change_pri(nullptr, saved);
}

// Sleeps on the channel with the parse lock given up whatever its nesting,
// and takes it back as it was.
void sleep_releasing_parse_lock(const void* channel) {
  const TID owner = parse_lock_task;
  const std::int32_t count = parse_lock_cnt;
  const int saved = g_saved_priority;
  parse_lock_task = nullptr;
  parse_lock_cnt = 0;
  _sleep_task(channel, parse_lock->lock, __FILE__, __LINE__);
  _lock_task(parse_lock->lock, __FILE__, __LINE__);
  parse_lock_task = owner;
  parse_lock_cnt = count;
  g_saved_priority = saved;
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
