// The delay queue: replies whose values were still being produced when
// their request was evaluated. The delay task replies each one, with its
// request's own line number, once its value has resolved, while the
// evaluator goes on with the next requests.
#include "host/interp/interp_internal.h"
#include "host/interp/delay_notify.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"

namespace {

struct delay_item {
  delay_item* next;
  qn_sexp* value;
  std::uint32_t iid;
  std::int32_t line;
};

delay_item* g_head = nullptr;
delay_item* g_forcing = nullptr;  // handed to force tasks, still marked
delay_item* g_tail = nullptr;
int g_channel;
bool g_task_running = false;

constexpr int kRescanSec = 2;

void unlink(delay_item* item) {
  delay_item** p = &g_head;
  delay_item* previous = nullptr;
  while (*p != nullptr && *p != item) {
    previous = *p;
    p = &(*p)->next;
  }
  if (*p == nullptr) return;
  *p = item->next;
  if (g_tail == item) g_tail = previous;
}

// The first item whose value no longer waits, or null.
delay_item* take_ready(int* answer) {
  for (delay_item* item = g_head; item != nullptr; item = item->next) {
    int status = check_delay(item->value, nullptr);
    if (status == 1) continue;
    unlink(item);
    *answer = status;
    return item;
  }
  return nullptr;
}

void finish(delay_item* item) {
  GcScope scope("delay reply");
  gc_set(item->value, &gc_qz_sexp);
  for (delay_item** p = &g_forcing; *p != nullptr; p = &(*p)->next) {
    if (*p == item) {
      *p = item->next;
      break;
    }
  }
  qn_sexp* value = item->value;
  get_type(value);  // may block for a value without a readiness check
  if (qn_interpreter* qni = search_qni_id(item->iid)) {
    if ((qni->flags & kFlagDelayQueueClosed) == 0 && qni->state != kStateClosed) {
      reply(qni, item->line, value);
      --qni->delay_count;
      qni->silent_count = 0;
    }
  }
  delete item;
}

void force_task(void* argument) {
  auto* item = static_cast<delay_item*>(argument);
  int iid = open_self_interpreter(Env0);
  finish(item);
  if (iid > 0) close_self_interpreter();
}

void delay_thread(void*) {
  int iid = open_self_interpreter(Env0);
  for (;;) {
    int answer = 0;
    delay_item* item = take_ready(&answer);
    if (item == nullptr) {
      new_timeout(&g_channel, kRescanSec);
      i_sleep_task(&g_channel, nullptr);
      del_timeout(&g_channel);
      continue;
    }
    if (answer == 2 || answer == 3) {
      finish(item);
    } else {
      // Forcing a value that cannot tell whether it is ready may block:
      // another task does it, so the queue stays served.
      item->next = g_forcing;
      g_forcing = item;
      create_task(&force_task, item, 4, "delay_force");
    }
  }
  if (iid > 0) close_self_interpreter();
}

}  // namespace

void notify_delay_queue() { wakeup_task(&g_channel); }

void start_delay_task() {
  if (g_task_running) return;
  g_task_running = true;
  create_task(&delay_thread, nullptr, 4, "delay_thread");
}

void insert_delay_que(qn_interpreter* qni, std::int32_t line, qn_sexp* delay) {
  if ((qni->flags & kFlagDelayQueueClosed) != 0) return;
  auto* item = new delay_item{nullptr, delay, qni->id, line};
  if (g_tail == nullptr)
    g_head = item;
  else
    g_tail->next = item;
  g_tail = item;
  ++qni->delay_count;
  notify_delay_queue();
}

void close_delay_que(qn_interpreter* qni) {
  qni->flags |= kFlagDelayQueueClosed;
  for (delay_item* item = g_head; item != nullptr;) {
    delay_item* next = item->next;
    if (item->iid == qni->id) {
      unlink(item);
      delete item;
      --qni->delay_count;
    }
    item = next;
  }
}

void gc_delay_que() {
  for (delay_item* item = g_head; item != nullptr; item = item->next) gc_qz_sexp(item->value);
  for (delay_item* item = g_forcing; item != nullptr; item = item->next) gc_qz_sexp(item->value);
}
