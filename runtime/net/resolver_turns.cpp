// Whose look-up goes to the resolver task next. One turn is admitted at a
// time. A turn admitted in class 0 (new) that has run 2 s becomes class 1
// (slow); a slow turn gives way to any waiting new one: it is pre-empted,
// put back at the end of the slow queue, and nobody is admitted until its
// look-up (which cannot be interrupted) has come back. A slow turn that
// comes up again more than 120 s after its admission expires.
#include "runtime/net/resolver.h"
#include "runtime/net/resolver_internal.h"

#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/queues/tick.h"

namespace resolver_detail {

bool aboat_resolve_flag = false;

namespace {

constexpr std::uint32_t kNewTurnSeconds = 2;
constexpr std::uint32_t kExpireSeconds = 120;

struct turn_queue {
  resolve_turn* head = nullptr;
  resolve_turn* tail = nullptr;
};
turn_queue resolve_que_header[2];
resolve_turn* resolve_run = nullptr;

void append(resolve_turn* turn) {
  turn_queue& queue = resolve_que_header[turn->slow];
  turn->next = nullptr;
  if (queue.tail != nullptr) {
    queue.tail->next = turn;
  } else {
    queue.head = turn;
  }
  queue.tail = turn;
}

resolve_turn* take_first() {
  for (turn_queue& queue : resolve_que_header) {
    if (resolve_turn* turn = queue.head) {
      queue.head = turn->next;
      if (queue.head == nullptr) queue.tail = nullptr;
      turn->next = nullptr;
      return turn;
    }
  }
  return nullptr;
}

void wakeup_resolve_thread();

void schedule_tick(std::intptr_t) {
  i_lock_task(resolve_lock2);
  wakeup_resolve_thread();
  i_unlock_task(resolve_lock2, "resolve_schedule");
}

void schedule_again(std::uint32_t seconds) {
  new_tick(schedule_tick, -static_cast<int>(seconds > 0 ? seconds : 1), 0);
}

// The scheduling step.
void wakeup_resolve_thread() {
  while (resolve_turn* turn = resolve_run) {
    if (turn->state == TURN_DONE) {
      resolve_run = nullptr;
      break;
    }
    if (turn->slow) {
      if (resolve_que_header[0].head == nullptr) return;
      resolve_run = nullptr;
      turn->state = TURN_WAITING;
      append(turn);
      aboat_resolve_flag = true;
      aboat_resolve_request();
      schedule_again(1);
      continue;
    }
    std::uint32_t admitted_for = now() - turn->time;
    if (admitted_for < kNewTurnSeconds) {
      schedule_again(kNewTurnSeconds - admitted_for);
      return;
    }
    turn->slow = 1;
  }
  if (aboat_resolve_flag) {
    aboat_resolve_request();
    schedule_again(1);
    return;
  }
  resolve_turn* turn = take_first();
  // An expired turn gives up; the next one waiting is served at once rather
  // than left until some later caller runs this step.
  while (turn != nullptr && turn->slow && now() - turn->time > kExpireSeconds) {
    turn->state = TURN_EXPIRED;
    wakeup_task(turn);
    turn = take_first();
  }
  if (turn == nullptr) return;
  turn->state = TURN_ADMITTED;
  resolve_run = turn;
  wakeup_task(turn);
  if (!turn->slow) {
    turn->time = now();
    schedule_again(kNewTurnSeconds);
  }
}

void sleep_while_waiting(resolve_turn* turn) {
  while (turn->state == TURN_WAITING) {
    i_sleep_task(turn, resolve_lock2);
    i_lock_task(resolve_lock2);
  }
}

}  // namespace

void enter_turn(resolve_turn* turn) {
  turn->slow = 0;
  turn->state = TURN_WAITING;
  turn->time = now();
  append(turn);
  wakeup_resolve_thread();
  sleep_while_waiting(turn);
}

bool exit_turn(resolve_turn* turn) {
  if (turn->state == TURN_ADMITTED) {
    turn->state = TURN_DONE;
    wakeup_resolve_thread();
    return false;
  }
  // Pre-empted while the look-up ran: the way is free again now.
  aboat_resolve_flag = false;
  wakeup_resolve_thread();
  sleep_while_waiting(turn);
  return turn->state == TURN_ADMITTED;
}

}  // namespace resolver_detail
