// Keyed work queues: blocking queues of work items shared by tasks.
//
// Producers insert items; consumers take the first item, or the first one a
// condition accepts, waiting when there is none. An item may carry a key
// (typically the server it is for): the queue then counts items per key, can
// limit them per key and in total, and starts one worker task per key, so
// that work for one key is done in order while different keys are served in
// parallel. Queues holding language values have a mark function; the
// collector marks their items and blocks changes to them while it runs.
#pragma once

#include "runtime/scheduler/lock.h"
#include "runtime/lstring.h"
#include "runtime/scheduler/task.h"

#include <cstdint>

struct SYS_QUEUE;

// The header of every item; the user's payload follows it in the same
// allocation.
struct queue_node {
  queue_node* next;
  l_char* key;           // null for an item without key; not owned by the queue
  std::int32_t order;    // for the order-value modes
  SYS_QUEUE* queue;      // the owning queue while queued, null otherwise
  const char* file;      // where it was inserted
  std::int32_t line;
};

struct queue_key {
  queue_key* next;
  l_char* key;            // the queue's own copy
  std::int32_t count;     // the key's items in the queue
  std::int32_t active;    // 1 while a worker has claimed the key
};

using queue_mark_func = void (*)(queue_node* item);
using queue_delete_hook = void (*)(queue_node* item);
// 0 accepts the item; check_queue stops counting at kQueueCondStop.
using queue_cond = int (*)(SYS_QUEUE* queue, queue_node* item, void* argument);

// Flags: the order mode in the two low bits, and the high-level locks.
enum : std::uint32_t {
  kQueueOrderMask = 0x3,
  kQueueFifo = 0,
  kQueueLifo = 1,
  kQueueByOrder = 2,        // highest order first, equal ones in arrival order
  kQueueByOrderNewest = 3,  // highest order first, a new item before equal ones
  kQueueHighLocks = 0x10,
};

// Insert modes.
enum : int {
  kInsertOrFail = 0,    // -1 when a limit is reached
  kInsertOrWait = 1,    // wait until there is room
  kInsertAlways = 2,    // ignore both limits
};

constexpr int kQueueCondStop = 0x7FFFFFFF;

// Owned and zero-filled by its user, who sets the fields marked "owner"
// before setup_queue.
struct SYS_QUEUE {
  SEM** lock;                      // the lock variable guarding this queue
  std::uint32_t flags;             // owner
  queue_mark_func mark;            // owner; null without language values
  queue_delete_hook delete_hook;   // owner; called with each item as it is taken
  task_func key_func;              // owner; worker started per new key, argument the queue
  std::int32_t key_task_priority;  // owner
  std::int32_t key_limit;          // owner; most items of one key (0: none)
  std::int32_t total_limit;        // owner; most items in all (0: none)
  queue_node* first;
  queue_node* last;
  queue_key* keys;
  std::int32_t count;
  std::int32_t cond_waiters;       // tasks waiting with a condition
  SYS_QUEUE* next_queue;           // in the list of all queues
};

// The four queue locks: plain queues, queues with language values (also
// guarding the list of all queues), and the same two for kQueueHighLocks.
extern SEM* queue_lock;
extern SEM* queue_lock_for_gc;
extern SEM* queue_lock_high;
extern SEM* queue_lock_for_gc_high;

// Creates the four queue locks (start-up).
void init_queue();
void setup_queue(SYS_QUEUE* queue);
// 0 when the queue was empty and has left the list of queues; -1 when it
// still holds items (it stays).
int release_queue(SYS_QUEUE* queue);

// A zero-filled item of `size` bytes (header included).
queue_node* xx_new_queue_node(std::int32_t size, const char* file, int line);
#define new_queue_node(size) xx_new_queue_node((size), __FILE__, __LINE__)

// 0, or -1 when mode kInsertOrFail meets a limit.
int xx_insert_queue(SYS_QUEUE* queue, queue_node* item, int mode, const char* file, int line);
#define insert_queue(queue, item, mode) xx_insert_queue((queue), (item), (mode), __FILE__, __LINE__)

// Takes the first item, or the first one the condition accepts. wait > 0:
// for ever; 0: not at all; < 0: at most -wait seconds. Null when nothing came.
queue_node* delete_queue(SYS_QUEUE* queue, queue_cond condition, void* argument, int wait);
// Counts the items the condition accepts (all without one); a result of
// kQueueCondStop ends the count there.
int check_queue(SYS_QUEUE* queue, queue_cond condition, void* argument);

// A worker claims the first key without a worker; the copy is the caller's
// to free with d_f_ree (after release_qkey). Null when every key is claimed.
l_char* touch_qkey(SYS_QUEUE* queue);
// A worker gives its key back: with items of the key still queued a new
// worker is started, otherwise the key's entry goes away.
void release_qkey(SYS_QUEUE* queue, const l_char* key);
// The condition of a worker: 0 for items of exactly that key.
int sq_key_cond(SYS_QUEUE* queue, queue_node* item, void* key);
// Number of keys with an active worker.
int get_active_que_thread(SYS_QUEUE* queue);

// The collector's hold on all queues with language values: the high lock
// first, then the low one; both released by gc_queue_unlock.
void gc_queue_lock_high();
void gc_queue_lock();
void gc_queue_unlock();
// Calls each queue's mark function for each of its items.
void gc_queue();

// The bodies of the operations above, for a caller holding the queue's lock.
int _insert_queue(SYS_QUEUE* queue, queue_node* item, int mode, const char* file, int line);
queue_node* _delete_queue_simple(SYS_QUEUE* queue, int wait);
queue_node* _delete_queue_cond(SYS_QUEUE* queue, queue_cond condition, void* argument, int wait);
int _check_queue(SYS_QUEUE* queue, queue_cond condition, void* argument);
l_char* _touch_qkey(SYS_QUEUE* queue);
void _release_qkey(SYS_QUEUE* queue, const l_char* key);
