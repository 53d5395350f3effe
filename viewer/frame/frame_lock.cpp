// The frames' lock records: each is a small holder record guarded by
// daviri_flame_lock and used as its own wait channel, so that a frame's
// locks can be inspected and traced without a semaphore per record.
#include "viewer/frame/frame.h"

#include "host/machine.h"
#include "runtime/scheduler/lock_monitor.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"

#include <cstdio>

namespace {
// Runs a small lock whose whole state is one record: a non-null file name means held, and waiters
// sleep on the record's own address. _ch_lock and _ch_unlock expect the caller to hold
// daviri_flame_lock, while ch_lock and ch_unlock take it around them and also switch the task's
// priority. The frame's ex flag is built on top of wf_lock, and a report walks the frames for
// records held too long.
std::uint32_t (*g_clock)() = nullptr;
}

std::uint32_t frame_clock() { return g_clock != nullptr ? g_clock() : get_qntime(); }
void set_frame_clock(std::uint32_t (*clock)()) { g_clock = clock; }

void _ch_lock(ch_lock_rec* record, const char* file, int line) {
  // The test is repeated after each wake because another task may have taken the record before
  // this one got daviri_flame_lock back.
  while (record->file != nullptr) {
    i_sleep_task(record, daviri_flame_lock);
    i_lock_task(daviri_flame_lock);
  }
  // A null name would leave the record looking free while it is held.
  if (file == nullptr) er_panic("_ch_lock");
  record->file = file;
  record->line = static_cast<std::uint32_t>(line);
  record->task = get_tid();
  record->taken = frame_clock();
}

void ch_lock(ch_lock_rec* record, const char* file, int line) {
  const int old = push_pri(5);
  i_lock_task(daviri_flame_lock);
  _ch_lock(record, file, line);
  i_unlock_task(daviri_flame_lock, "ch_lock");
  record->saved_priority = old;
}

void _ch_unlock(ch_lock_rec* record) {
  if (record->file == nullptr) er_panic("wf_unlock");
  record->file = nullptr;
  record->line = 0;
  record->task = nullptr;
  wakeup_task(record);
}

void ch_unlock(ch_lock_rec* record) {
  i_lock_task(daviri_flame_lock);
  _ch_unlock(record);
  // Read before daviri_flame_lock is given up, since the next holder may then overwrite it.
  const int old = record->saved_priority;
  i_unlock_task(daviri_flame_lock, "ch_unlock");
  change_pri(nullptr, old);
}

// The release and the sleep share one hold of daviri_flame_lock, so a waker that first needs this
// record cannot slip in between and be missed. The record is not retaken on return.
void ch_sleep_task(const void* channel, ch_lock_rec* record) {
  i_lock_task(daviri_flame_lock);
  if (record->file == nullptr) er_panic("ch_sleep_task");
  record->file = nullptr;
  record->line = 0;
  record->task = nullptr;
  wakeup_task(record);
  i_sleep_task(channel, daviri_flame_lock);
}

bool _ch_locked(const ch_lock_rec* record) { return record->file != nullptr; }

void xx_wf_lock(daviri_flame* frame, const char* file, int line) { ch_lock(&frame->wf_lock, file, line); }
void wf_unlock(daviri_flame* frame) { ch_unlock(&frame->wf_lock); }
void wf_sleep_task(daviri_flame* frame, const void* channel) { ch_sleep_task(channel, &frame->wf_lock); }
bool wf_locked(const daviri_flame* frame) { return _ch_locked(&frame->wf_lock); }

void _ex_lock(daviri_flame* frame) {
  // The sleep gives wf_lock up, so it is retaken and ex is tested again before it is claimed.
  while (frame->ex != 0) {
    wf_sleep_task(frame, &frame->ex);
    wf_lock(frame);
  }
  frame->ex = 1;
}

void _ex_unlock(daviri_flame* frame) {
  frame->ex = 0;
  wakeup_task(&frame->ex);
}

void ex_lock(daviri_flame* frame) {
  wf_lock(frame);
  _ex_lock(frame);
  wf_unlock(frame);
}

void ex_unlock(daviri_flame* frame) {
  wf_lock(frame);
  _ex_unlock(frame);
  wf_unlock(frame);
}

void _indicate_flame_lock(int* reported) {
  if (daviri_flame_lock == nullptr) return;
  bool header = false;
  const std::uint32_t now = frame_clock();
  for (daviri_flame* f = daviri_flame_list; f != nullptr; f = f->next) {
    const struct {
      const char* label;
      const ch_lock_rec* record;
    } records[] = {{"qf ls_lock", &f->ls_lock}, {"qf wf_lock", &f->wf_lock}, {"qf indicate_lock", &f->indicate_lock}};
    for (const auto& r : records) {
      // Unsigned subtraction stays right when the clock wraps: taken at 0xfffffff0 and read at
      // 0x10 gives 32 seconds.
      if (r.record->file == nullptr || now - r.record->taken < static_cast<std::uint32_t>(lock_monitor_threshold_sec))
        continue;
      if (!header) {
        std::fprintf(stderr, "LOCK INFO ====\n");
        header = true;
      }
      std::fprintf(stderr, "LOCK_D (%s %x) %isec :: %s %i\n", r.label,
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(f)),
                  static_cast<int>(now - r.record->taken), r.record->file, static_cast<int>(r.record->line));
      if (reported != nullptr) *reported = 1;
    }
  }
}
