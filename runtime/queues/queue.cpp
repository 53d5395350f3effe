// Keyed work queues.
//
// All queues of one kind share one lock. Inserters that wait for room and
// takers that wait for an item sleep on the queue's address; every insertion
// and every removal wakes them all, and each tests its own condition again.
#include "runtime/queues/queue.h"

#include "platform/clock.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "runtime/scheduler/pri_ctl.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/queues/tick.h"

#include <cstdio>
#include <cwchar>

SEM* queue_lock = nullptr;
SEM* queue_lock_for_gc = nullptr;
SEM* queue_lock_high = nullptr;
SEM* queue_lock_for_gc_high = nullptr;

namespace {

SYS_QUEUE* q_list = nullptr;
bool gc_high_lock_held = false;

const char* const kKeyTaskName = "q->key_func";

// Runs a public operation at the priority of the queue control record with
// the given lock held, and gives the caller its own priority back after.
class QueueGuard {
 public:
  QueueGuard(SEM* lock, const char* file, int line) : lock_(lock), previous_(push_pri_pctl(&queue_lock_ctl)) {
    _i_lock_task(lock_, file, line);
  }
  ~QueueGuard() {
    _i_unlock_task(lock_, "queue", __FILE__, __LINE__);
    change_pri(nullptr, previous_);
  }
  QueueGuard(const QueueGuard&) = delete;
  QueueGuard& operator=(const QueueGuard&) = delete;

 private:
  SEM* lock_;
  int previous_;
};

l_char* copy_key(const l_char* key) {
  auto* copy = static_cast<l_char*>(d_alloc(static_cast<std::int32_t>((l_strlen(key) + 1) * sizeof(l_char))));
  return l_strcpy(copy, key);
}

queue_key* find_key(SYS_QUEUE* q, const l_char* key) {
  for (queue_key* entry = q->keys; entry != nullptr; entry = entry->next)
    if (l_strcmp(entry->key, key) == 0) return entry;
  return nullptr;
}

void start_key_worker(SYS_QUEUE* q, const char* file, int line) {
  _create_task(q->key_func, q, q->key_task_priority, kKeyTaskName, file, line);
}

// Counts the item's key; false when the key has reached its limit.
bool count_key(SYS_QUEUE* q, const l_char* key, bool check_limit, const char* file, int line) {
  if (key == nullptr) return true;
  if (queue_key* entry = find_key(q, key)) {
    if (check_limit && q->key_limit > 0 && entry->count >= q->key_limit) return false;
    ++entry->count;
    return true;
  }
  auto* entry = static_cast<queue_key*>(d_alloc(sizeof(queue_key)));
  *entry = queue_key{q->keys, copy_key(key), 1, 0};
  q->keys = entry;
  if (q->key_func != nullptr) start_key_worker(q, file, line);
  return true;
}

// Links the item in before the first item `goes_before` accepts (at the end
// when there is none).
template <typename GoesBefore>
void link_before(SYS_QUEUE* q, queue_node* item, GoesBefore goes_before) {
  queue_node* prev = nullptr;
  queue_node* at = q->first;
  while (at != nullptr && !goes_before(at)) {
    prev = at;
    at = at->next;
  }
  item->next = at;
  if (prev == nullptr) {
    q->first = item;
  } else {
    prev->next = item;
  }
  if (at == nullptr) q->last = item;
}

void place_item(SYS_QUEUE* q, queue_node* item) {
  const std::int32_t order = item->order;
  switch (q->flags & kQueueOrderMask) {
    case kQueueFifo:
      // At the tail, without a walk: a long queue (the toolkit's event
      // queue holds thousands while a big list is built) made each
      // insert cost its length.
      item->next = nullptr;
      if (q->first == nullptr) q->first = item;
      else q->last->next = item;
      q->last = item;
      break;
    case kQueueLifo:
      link_before(q, item, [](const queue_node*) { return true; });
      break;
    case kQueueByOrder:
      link_before(q, item, [order](const queue_node* at) { return at->order < order; });
      break;
    default:
      link_before(q, item, [order](const queue_node* at) { return at->order <= order; });
      break;
  }
}

// Takes `item` (whose predecessor is `prev`) out of the queue.
void take_item(SYS_QUEUE* q, queue_node* prev, queue_node* item) {
  if (q->delete_hook != nullptr) q->delete_hook(item);
  if (prev == nullptr) {
    q->first = item->next;
  } else {
    prev->next = item->next;
  }
  if (q->last == item) q->last = prev;
  item->next = nullptr;
  item->queue = nullptr;
  --q->count;
  if (item->key != nullptr) {
    if (queue_key* entry = find_key(q, item->key)) --entry->count;
  }
  wakeup_task(q);
}

// Sleeps on the queue (releasing its lock) and takes the lock again. A
// negative wait is the time still to wait; it comes back reduced by the
// seconds slept, and 0 once the time is up.
void sleep_on_queue(SYS_QUEUE* q, int* wait) {
  waiter_timeout timeout = 0;
  std::uint32_t start = 0;
  if (*wait < 0) {
    timeout = new_waiter_timeout(q, *wait);
    start = platform::mono_seconds();
  }
  _i_sleep_task(q, *q->lock, __FILE__, __LINE__);
  if (*wait < 0) {
    del_waiter_timeout(timeout);
    std::int64_t left = static_cast<std::int64_t>(*wait) + (platform::mono_seconds() - start);
    *wait = left >= 0 ? 0 : static_cast<int>(left);
  }
  _i_lock_task(*q->lock, __FILE__, __LINE__);
}

bool is_set_up(const SYS_QUEUE* q) {
  for (SYS_QUEUE* at = q_list; at != nullptr; at = at->next_queue)
    if (at == q) return true;
  return false;
}

// Wakes a queue once a second while takers with a condition wait on it and
// it holds items, so that conditions depending on other state are tested
// again. It ends itself when nobody waits any more, also when the last
// waiter left while this tick was running and could not be deleted.
void dq_tick(std::intptr_t data) {
  auto* q = reinterpret_cast<SYS_QUEUE*>(data);
  if (!is_set_up(q) || q->cond_waiters <= 0) {
    change_tick(0);
    return;
  }
  if (q->first != nullptr) wakeup_task(q);
}

void start_cond_wait(SYS_QUEUE* q) {
  if (q->cond_waiters++ > 0) return;
  del_tick_with_data(&dq_tick, reinterpret_cast<std::intptr_t>(q));
  new_tick(&dq_tick, 1, reinterpret_cast<std::intptr_t>(q));
}

void end_cond_wait(SYS_QUEUE* q) {
  if (--q->cond_waiters == 0) del_tick_with_data(&dq_tick, reinterpret_cast<std::intptr_t>(q));
}

SEM** lock_for(const SYS_QUEUE* q) {
  bool language_values = q->mark != nullptr;
  if ((q->flags & kQueueHighLocks) != 0) return language_values ? &queue_lock_for_gc_high : &queue_lock_high;
  return language_values ? &queue_lock_for_gc : &queue_lock;
}

}  // namespace

void init_queue() {
  i_new_lock(&queue_lock, kLockNumberQueue);
  i_new_lock(&queue_lock_for_gc, kLockNumberQueueForGc);
  i_new_lock(&queue_lock_high, kLockNumberQueueHigh);
  i_new_lock(&queue_lock_for_gc_high, kLockNumberQueueForGcHigh);
}

void setup_queue(SYS_QUEUE* q) {
  q->lock = lock_for(q);
  q->cond_waiters = 0;
  QueueGuard guard(queue_lock_for_gc, __FILE__, __LINE__);
  q->next_queue = q_list;
  q_list = q;
}

int release_queue(SYS_QUEUE* q) {
  QueueGuard guard(queue_lock_for_gc, __FILE__, __LINE__);
  if (q->first != nullptr) return -1;
  for (SYS_QUEUE** link = &q_list; *link != nullptr; link = &(*link)->next_queue) {
    if (*link == q) {
      *link = q->next_queue;
      q->next_queue = nullptr;
      break;
    }
  }
  return 0;
}

queue_node* xx_new_queue_node(std::int32_t size, const char* file, int line) {
  if (size < static_cast<std::int32_t>(sizeof(queue_node))) size = sizeof(queue_node);
  return static_cast<queue_node*>(xx_d_calloc(1, size, file, line));
}

int _insert_queue(SYS_QUEUE* q, queue_node* item, int mode, const char* file, int line) {
  if (item->queue != nullptr) er_panic("_insert_queue");
  for (;;) {
    bool full = mode != kInsertAlways && q->total_limit > 0 && q->count >= q->total_limit;
    if (!full) full = !count_key(q, item->key, mode != kInsertAlways, file, line);
    if (!full) break;
    if (mode != kInsertOrWait) return -1;
    _i_sleep_task(q, *q->lock, file, line);
    _i_lock_task(*q->lock, file, line);
  }
  item->queue = q;
  item->file = file;
  item->line = line;
  ++q->count;
  place_item(q, item);
  wakeup_task(q);
  return 0;
}

int xx_insert_queue(SYS_QUEUE* q, queue_node* item, int mode, const char* file, int line) {
  QueueGuard guard(*q->lock, file, line);
  return _insert_queue(q, item, mode, file, line);
}

queue_node* _delete_queue_simple(SYS_QUEUE* q, int wait) {
  while (q->first == nullptr) {
    if (wait == 0) return nullptr;
    sleep_on_queue(q, &wait);
  }
  queue_node* item = q->first;
  take_item(q, nullptr, item);
  return item;
}

queue_node* _delete_queue_cond(SYS_QUEUE* q, queue_cond condition, void* argument, int wait) {
  for (;;) {
    queue_node* prev = nullptr;
    for (queue_node* item = q->first; item != nullptr; prev = item, item = item->next) {
      if (condition(q, item, argument) == 0) {
        take_item(q, prev, item);
        return item;
      }
    }
    if (wait == 0) return nullptr;
    start_cond_wait(q);
    sleep_on_queue(q, &wait);
    end_cond_wait(q);
  }
}

queue_node* delete_queue(SYS_QUEUE* q, queue_cond condition, void* argument, int wait) {
  QueueGuard guard(*q->lock, __FILE__, __LINE__);
  if (condition == nullptr) return _delete_queue_simple(q, wait);
  return _delete_queue_cond(q, condition, argument, wait);
}

int _check_queue(SYS_QUEUE* q, queue_cond condition, void* argument) {
  int n = 0;
  for (queue_node* item = q->first; item != nullptr; item = item->next) {
    if (condition == nullptr) {
      ++n;
      continue;
    }
    int verdict = condition(q, item, argument);
    if (verdict == kQueueCondStop) break;
    if (verdict == 0) ++n;
  }
  return n;
}

int check_queue(SYS_QUEUE* q, queue_cond condition, void* argument) {
  QueueGuard guard(*q->lock, __FILE__, __LINE__);
  return _check_queue(q, condition, argument);
}

l_char* _touch_qkey(SYS_QUEUE* q) {
  for (queue_key* entry = q->keys; entry != nullptr; entry = entry->next) {
    if (entry->active == 0) {
      entry->active = 1;
      return copy_key(entry->key);
    }
  }
  return nullptr;
}

l_char* touch_qkey(SYS_QUEUE* q) {
  QueueGuard guard(*q->lock, __FILE__, __LINE__);
  return _touch_qkey(q);
}

void _release_qkey(SYS_QUEUE* q, const l_char* key) {
  queue_key** link = &q->keys;
  while (*link != nullptr && l_strcmp((*link)->key, key) != 0) link = &(*link)->next;
  queue_key* entry = *link;
  if (entry == nullptr) {
    static_assert(sizeof(wchar_t) == sizeof(l_char));
    std::fprintf(stderr, "invalid key %ls\n", reinterpret_cast<const wchar_t*>(key));
    er_panic("key");
  }
  if (entry->count > 0) {
    // Items arrived after the worker's last take: another worker serves them.
    entry->active = 0;
    if (q->key_func != nullptr) start_key_worker(q, __FILE__, __LINE__);
    return;
  }
  *link = entry->next;
  d_f_ree(entry->key);
  d_f_ree(entry);
}

void release_qkey(SYS_QUEUE* q, const l_char* key) {
  QueueGuard guard(*q->lock, __FILE__, __LINE__);
  _release_qkey(q, key);
}

int sq_key_cond(SYS_QUEUE*, queue_node* item, void* key) {
  if (item->key == nullptr || key == nullptr) return -1;
  return l_strcmp(item->key, static_cast<const l_char*>(key)) == 0 ? 0 : -1;
}

int get_active_que_thread(SYS_QUEUE* q) {
  QueueGuard guard(*q->lock, __FILE__, __LINE__);
  int n = 0;
  for (queue_key* entry = q->keys; entry != nullptr; entry = entry->next)
    if (entry->active != 0) ++n;
  return n;
}

void gc_queue_lock_high() {
  i_lock_task(queue_lock_for_gc_high);
  gc_high_lock_held = true;
}

void gc_queue_lock() {
  if (!gc_high_lock_held) er_panic("required gc_queue_lock_high");
  i_lock_task(queue_lock_for_gc);
}

void gc_queue_unlock() {
  i_unlock_task(queue_lock_for_gc, "gc_queue");
  gc_high_lock_held = false;
  i_unlock_task(queue_lock_for_gc_high, "gc_queue");
}

void gc_queue() {
  for (SYS_QUEUE* q = q_list; q != nullptr; q = q->next_queue) {
    if (q->mark == nullptr) continue;
    for (queue_node* item = q->first; item != nullptr; item = item->next) q->mark(item);
  }
}
