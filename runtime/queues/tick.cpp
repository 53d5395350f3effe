// The timer wheel and the two tasks that run its ticks.
//
// Timed ticks wait in a list of slots sorted by due second (monotonic
// seconds); all ticks due in the same second share one slot, newest first.
// Immediate ticks wait in a first-in-first-out list of their own.
#include "runtime/queues/tick.h"

#include "platform/clock.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

#include <cstdint>

namespace {

struct tick {
  tick* next;
  tick_func callback;
  std::intptr_t data;
  std::int32_t period;  // > 0 repeating, < 0 once after -period s, 0 at once
};

struct tick_slot {
  tick_slot* next;
  tick* ticks;
  std::uint32_t due;  // monotonic seconds
};

// The stages of a waiter's own time-out share this record; exactly one
// tick refers to it at a time, and the last stage frees it.
struct waiter_timeout_record {
  const void* channel;
  waiter_timeout id;
};

SEM* tick_lock = nullptr;
tick_slot* wheel = nullptr;
tick* immidiate_tick = nullptr;
tick* immidiate_tail = nullptr;
// The timed tick whose callback tick_thread is running.
tick* target_tick = nullptr;
TID timed_tick_task = nullptr;
waiter_timeout next_waiter_timeout_id = 1;

void lock_wheel() { _i_lock_task(tick_lock, __FILE__, __LINE__); }
void unlock_wheel() { _i_unlock_task(tick_lock, "tick", __FILE__, __LINE__); }

std::uint32_t magnitude(std::int32_t period) {
  return period < 0 ? 0u - static_cast<std::uint32_t>(period) : static_cast<std::uint32_t>(period);
}

// Under tick_lock.
void insert_tick(tick* t, std::uint32_t due) {
  t->next = nullptr;
  tick_slot** link = &wheel;
  for (; *link != nullptr; link = &(*link)->next) {
    if ((*link)->due == due) {
      t->next = (*link)->ticks;
      (*link)->ticks = t;
      return;
    }
    if ((*link)->due > due) break;
  }
  auto* slot = static_cast<tick_slot*>(d_alloc(sizeof(tick_slot)));
  slot->due = due;
  slot->ticks = t;
  slot->next = *link;
  *link = slot;
}

// Takes every waiting timed tick that `match` accepts out of the wheel and
// frees it (with `release` called first); emptied slots are freed.
template <typename Match, typename Release>
void remove_ticks(Match match, Release release) {
  tick* removed = nullptr;
  tick_slot* emptied = nullptr;
  lock_wheel();
  for (tick_slot** slot_link = &wheel; *slot_link != nullptr;) {
    tick_slot* slot = *slot_link;
    for (tick** link = &slot->ticks; *link != nullptr;) {
      tick* t = *link;
      if (!match(t)) {
        link = &t->next;
        continue;
      }
      *link = t->next;
      t->next = removed;
      removed = t;
    }
    if (slot->ticks == nullptr) {
      *slot_link = slot->next;
      slot->next = emptied;
      emptied = slot;
    } else {
      slot_link = &slot->next;
    }
  }
  unlock_wheel();
  while (removed != nullptr) {
    tick* t = removed;
    removed = t->next;
    release(t);
    d_f_ree(t);
  }
  while (emptied != nullptr) {
    tick_slot* slot = emptied;
    emptied = slot->next;
    d_f_ree(slot);
  }
}

// Calls a timed tick and puts it back when its period, read after the call,
// still asks for repetition.
void run_timed_tick(tick* t) {
  target_tick = t;
  t->callback(t->data);
  target_tick = nullptr;
  if (t->period > 0) {
    lock_wheel();
    insert_tick(t, platform::mono_seconds() + static_cast<std::uint32_t>(t->period));
    unlock_wheel();
  } else {
    d_f_ree(t);
  }
}

// Runs every slot that is due, the earliest first. A due slot leaves the
// wheel whole before its ticks run, newest first: from then on its ticks are
// in no slot, so a del_tick made meanwhile (also by one of its own
// callbacks) does not see them and they run all the same; a callback ends
// its own repetition with change_tick(0). Ticks that callbacks add for a due
// second go into a new slot, which the same pass runs next.
void run_due_ticks() {
  for (;;) {
    lock_wheel();
    tick_slot* slot = wheel;
    if (slot == nullptr || slot->due > platform::mono_seconds()) {
      unlock_wheel();
      return;
    }
    wheel = slot->next;
    unlock_wheel();
    tick* t = slot->ticks;
    d_f_ree(slot);
    while (t != nullptr) {
      tick* next = t->next;
      run_timed_tick(t);
      t = next;
    }
  }
}

void tick_thread(void*) {
  timed_tick_task = get_tid();
  for (;;) {
    sleep_sec(1);
    run_due_ticks();
  }
}

void tick_thread_2(void*) {
  for (;;) {
    lock_wheel();
    while (immidiate_tick == nullptr) {
      _i_sleep_task(&immidiate_tick, tick_lock, __FILE__, __LINE__);
      lock_wheel();
    }
    tick* list = immidiate_tick;
    immidiate_tick = immidiate_tail = nullptr;
    unlock_wheel();
    while (list != nullptr) {
      tick* t = list;
      list = t->next;
      t->callback(t->data);
      d_f_ree(t);
    }
  }
}

const void* as_channel(std::intptr_t data) { return reinterpret_cast<const void*>(data); }

// The three stages of a time-out. Each arms the next before waking, so that
// a waiter woken by this stage and deleting its time-out finds the next one.
void new_timeout_func_3(std::intptr_t channel) { wakeup_task(as_channel(channel)); }

void new_timeout_func_2(std::intptr_t channel) {
  new_tick(&new_timeout_func_3, -2, channel);
  wakeup_task(as_channel(channel));
}

void new_timeout_func(std::intptr_t channel) {
  new_tick(&new_timeout_func_2, -2, channel);
  wakeup_task(as_channel(channel));
}

// The same stages for a waiter's own time-out. The channel is read before the
// record is handed to the next stage, which may be deleted (and the record
// freed) as soon as it is in the wheel.
waiter_timeout_record* as_record(std::intptr_t data) { return reinterpret_cast<waiter_timeout_record*>(data); }

void waiter_timeout_func_3(std::intptr_t data) {
  const void* channel = as_record(data)->channel;
  d_f_ree(as_record(data));
  wakeup_task(channel);
}

void waiter_timeout_func_2(std::intptr_t data) {
  const void* channel = as_record(data)->channel;
  new_tick(&waiter_timeout_func_3, -2, data);
  wakeup_task(channel);
}

void waiter_timeout_func(std::intptr_t data) {
  const void* channel = as_record(data)->channel;
  new_tick(&waiter_timeout_func_2, -2, data);
  wakeup_task(channel);
}

bool is_waiter_timeout_stage(tick_func callback) {
  return callback == &waiter_timeout_func || callback == &waiter_timeout_func_2 ||
         callback == &waiter_timeout_func_3;
}

void keep_data(tick*) {}

}  // namespace

void init_tick() {
  i_new_lock(&tick_lock, kLockNumberTick);
  create_task(&tick_thread, nullptr, 3, "tick_thread");
  create_task(&tick_thread_2, nullptr, 3, "tick_thread_2");
}

void new_tick(tick_func callback, int period, std::intptr_t data) {
  auto* t = static_cast<tick*>(d_alloc(sizeof(tick)));
  t->next = nullptr;
  t->callback = callback;
  t->data = data;
  t->period = period;
  lock_wheel();
  if (period != 0) {
    insert_tick(t, platform::mono_seconds() + magnitude(period));
  } else if (immidiate_tail == nullptr) {
    immidiate_tick = immidiate_tail = t;
  } else {
    immidiate_tail->next = t;
    immidiate_tail = t;
  }
  unlock_wheel();
  if (period == 0) wakeup_task(&immidiate_tick);
}

void change_tick(int period) {
  if (target_tick != nullptr && get_tid() == timed_tick_task) target_tick->period = period;
}

void del_tick(tick_func callback) {
  remove_ticks([callback](const tick* t) { return t->callback == callback; }, &keep_data);
}

void del_tick_with_data(tick_func callback, std::intptr_t data) {
  remove_ticks([callback, data](const tick* t) { return t->callback == callback && t->data == data; },
               &keep_data);
}

void new_timeout(const void* channel, int seconds) {
  std::uint32_t span = magnitude(seconds);
  if (span > 0x7FFFFFFF) span = 0x7FFFFFFF;
  new_tick(&new_timeout_func, -static_cast<int>(span), reinterpret_cast<std::intptr_t>(channel));
}

void del_timeout(const void* channel) {
  auto data = reinterpret_cast<std::intptr_t>(channel);
  del_tick_with_data(&new_timeout_func, data);
  del_tick_with_data(&new_timeout_func_2, data);
  del_tick_with_data(&new_timeout_func_3, data);
}

waiter_timeout new_waiter_timeout(const void* channel, int seconds) {
  auto* record = static_cast<waiter_timeout_record*>(d_alloc(sizeof(waiter_timeout_record)));
  record->channel = channel;
  record->id = next_waiter_timeout_id++;
  waiter_timeout id = record->id;
  std::uint32_t span = magnitude(seconds);
  if (span > 0x7FFFFFFF) span = 0x7FFFFFFF;
  // A time-out of 0 s still goes through the wheel, where it can be deleted.
  if (span == 0) span = 1;
  new_tick(&waiter_timeout_func, -static_cast<int>(span), reinterpret_cast<std::intptr_t>(record));
  return id;
}

void del_waiter_timeout(waiter_timeout id) {
  remove_ticks([id](const tick* t) { return is_waiter_timeout_stage(t->callback) && as_record(t->data)->id == id; },
               [](tick* t) { d_f_ree(as_record(t->data)); });
}

int wheel_tick_count() {
  int n = 0;
  lock_wheel();
  for (tick_slot* slot = wheel; slot != nullptr; slot = slot->next)
    for (tick* t = slot->ticks; t != nullptr; t = t->next) ++n;
  unlock_wheel();
  return n;
}

int wheel_empty_slot_count() {
  int n = 0;
  lock_wheel();
  for (tick_slot* slot = wheel; slot != nullptr; slot = slot->next) n += slot->ticks == nullptr;
  unlock_wheel();
  return n;
}

int wheel_slot_count() {
  int n = 0;
  lock_wheel();
  for (tick_slot* slot = wheel; slot != nullptr; slot = slot->next) ++n;
  unlock_wheel();
  return n;
}
