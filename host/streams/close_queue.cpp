// The close queue: streams handed over by tasks that must not wait for a
// close, closed by close-queue tasks in parallel with their callers.
#include "host/streams/stream_internal.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/queues/tick.h"

namespace {

struct close_node {
  close_node* next;
  stream* s;
};

close_node* _cq_head = nullptr;
close_node* _cq_tail = nullptr;
int close_queue_task_nos = 0;  // close-queue tasks waiting for work

constexpr int kIdleSeconds = 5;
constexpr int kMostIdleTasks = 2;

const void* queue_channel() { return &_cq_head; }

// Waits for a node; null after kIdleSeconds without one. cq_lock held.
close_node* take_node() {
  std::uint32_t start = stream_now();
  while (_cq_head == nullptr) {
    if (stream_now() - start >= kIdleSeconds) return nullptr;
    waiter_timeout timeout = new_waiter_timeout(queue_channel(), kIdleSeconds);
    i_sleep_task(queue_channel(), cq_lock);
    _lock_task(cq_lock->lock, __FILE__, __LINE__);
    del_waiter_timeout(timeout);
  }
  close_node* node = _cq_head;
  _cq_head = node->next;
  if (_cq_head == nullptr) _cq_tail = nullptr;
  return node;
}

void close_queue_task(void*) {
  int saved = push_pri(3);
  _lock_task(cq_lock->lock, __FILE__, __LINE__);
  for (;;) {
    ++close_queue_task_nos;
    if (close_queue_task_nos > kMostIdleTasks) break;
    close_node* node = take_node();
    if (node == nullptr) break;
    --close_queue_task_nos;
    _unlock_task(cq_lock->lock, "cq_lock", __FILE__, __LINE__);
    s_close(node->s);
    d_f_ree(node);
    _lock_task(cq_lock->lock, __FILE__, __LINE__);
  }
  --close_queue_task_nos;
  _unlock_task(cq_lock->lock, "cq_lock", __FILE__, __LINE__);
  change_pri(nullptr, saved);
}

}  // namespace

void s_close_queue(stream* s) {
  if (s == nullptr) return;
  auto* node = static_cast<close_node*>(d_alloc(sizeof(close_node)));
  node->next = nullptr;
  node->s = s;
  i_lock_task(cq_lock);
  if (_cq_tail == nullptr) {
    _cq_head = _cq_tail = node;
  } else {
    _cq_tail->next = node;
    _cq_tail = node;
  }
  if (close_queue_task_nos == 0) create_task(&close_queue_task, nullptr, 3, "close_queue_task");
  wakeup_task(queue_channel());
  i_unlock_task(cq_lock, "cq_lock");
}

// Counts for tests and diagnostics.
int close_queue_waiting_tasks() { return close_queue_task_nos; }
