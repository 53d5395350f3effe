// The timer wheel: callbacks that run every n seconds, once after n
// seconds, or once as soon as possible, and the time-outs of waits built on
// them.
//
// Timed ticks run on the task "tick_thread" with a resolution of one second
// of monotonic time; immediate ticks run on "tick_thread_2". Callbacks run
// without the wheel's lock held, so a callback may add and delete ticks.
#pragma once

#include <cstdint>

// A tick's callback; it receives the word given to new_tick.
using tick_func = void (*)(std::intptr_t data);

// Creates the wheel's lock and starts both tick tasks (priority 3).
void init_tick();

// period > 0: runs callback(data) every `period` seconds;
// period < 0: once, -period seconds from now;
// period 0:   once, as soon as the immediate tick task runs, after every
//             immediate tick queued before it.
void new_tick(tick_func callback, int period, std::intptr_t data);

// Sets the period of the timed tick whose callback is running now on the
// tick task; meant to be called from inside that callback. A period of 0 or
// below ends the repetition. Does nothing anywhere else.
void change_tick(int period);

// Removes every waiting timed tick with this callback (and, for the second
// form, this data). A tick whose callback is running is not in the wheel
// and is not seen.
void del_tick(tick_func callback);
void del_tick_with_data(tick_func callback, std::intptr_t data);

// Wakes `channel` after |seconds| seconds, and twice more two seconds apart,
// for waiters that were not asleep yet at the first wake-up.
void new_timeout(const void* channel, int seconds);
// Removes the stages of the channel's time-out that have not run yet.
void del_timeout(const void* channel);

// The time-out of one waiter among several sleeping on the same channel. It
// wakes the channel like new_timeout, but del_waiter_timeout removes only
// this waiter's stages: del_timeout would also take away the time-outs of
// the other waiters, which might then sleep far longer than they asked.
using waiter_timeout = std::uint64_t;
waiter_timeout new_waiter_timeout(const void* channel, int seconds);
void del_waiter_timeout(waiter_timeout id);

// Timed ticks waiting in the wheel and the slots (distinct due seconds)
// holding them; for tests and diagnostics.
int wheel_tick_count();
int wheel_slot_count();
// Slots left in the wheel without a tick: a deletion that forgot to free
// its slot. How many slots there are depends on which repeating ticks of
// the runtime happen to fall due in the same second; this does not.
int wheel_empty_slot_count();
