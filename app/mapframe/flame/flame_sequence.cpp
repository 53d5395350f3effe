// The sequence discipline: every change of the frame's picture carries the
// next number, and the widget applies them strictly in that order. A task
// that got a number checks it in before touching the picture and out
// afterwards; a preview holds the picture exclusively in between.
#include "app/mapframe/flame/flame_internal.h"

#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "toolkit/draw/vdraw.h"

std::int32_t next_seq(std::int32_t n) { return n >= 0x7fffffff ? 1 : n + 1; }

namespace {

// The frame also numbers changes no widget sees (layers its radar inserts,
// the layer of a warp): a number whose predecessor does not come within
// this time is applied after it anyway, or the picture would stop for good.
constexpr int kGapWaitMs = 250;
constexpr int kGapPollMs = 5;

// Whether n comes after s in the numbering (which wraps to 1).
bool newer(std::int32_t n, std::int32_t s) {
  std::int64_t d = std::int64_t{n} - s;
  if (d < -0x40000000) d += 0x7fffffff;
  return d > 0 && d < 0x40000000;
}

}  // namespace

void checkin_seq(flame_work* work, std::int32_t n) {
  if (n == 0) return;
  i_lock_task(flame_redraw_lock);
  if (n < 0) {
    while (work->exclusive != 0 || work->sequence < 0) {
      i_sleep_task(&work->sequence, flame_redraw_lock);
      i_lock_task(flame_redraw_lock);
    }
    work->exclusive = 1;
  } else {
    int waited = 0;
    for (;;) {
      if (work->exclusive != 0 || work->sequence < 0) {
        i_sleep_task(&work->sequence, flame_redraw_lock);
        i_lock_task(flame_redraw_lock);
        continue;
      }
      const std::int32_t last = work->sequence;
      // In order, or a late number whose successors are applied already.
      if (last == 0 || next_seq(last) == n || !newer(n, last) || waited >= kGapWaitMs) break;
      i_unlock_task(flame_redraw_lock, "checkin_seq");
      LThread::GetCurrentThread()->Sleep(kGapPollMs);
      waited += kGapPollMs;
      i_lock_task(flame_redraw_lock);
    }
    work->sequence_before = work->sequence;
    work->sequence = -n;
  }
  i_unlock_task(flame_redraw_lock, "checkin_seq");
}

void checkout_seq(flame_work* work, std::int32_t n) {
  if (n == 0) return;
  i_lock_task(flame_redraw_lock);
  if (n > 0) {
    if (work->exclusive != 0) er_panic("checkout_seq 1");
    if (work->sequence >= 0) er_panic("checkout_seq 2");
    // A late number does not take the count back.
    const std::int32_t before = work->sequence_before;
    work->sequence = before == 0 || newer(n, before) ? n : before;
  } else {
    if (work->exclusive == 0) er_panic("checkout_seq 3");
    work->exclusive = 0;
  }
  wakeup_task(&work->sequence);
  i_unlock_task(flame_redraw_lock, "checkout_seq");
}

void countup_seq(flame_work* work, std::int32_t n) {
  if (n <= 0) return;
  checkin_seq(work, n);
  checkout_seq(work, n);
}

bool area_alive(flame_work* work) { return work->area != nullptr && work->alive != 0; }
