// Keyed work queues: limits, order modes, waiting takers, one worker per
// key, counting, and the collector's hold, on the virtual clock.
#include "runtime/queues/queue.h"

#include "platform/clock.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/queues/tick.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace keldar_test {
namespace {

// Runs the queue operations from harness tasks and checks what goes in, what comes out, in which
// order and after how many seconds. Items are small jobs with the queue's node at their head, so a
// node pointer and a job pointer convert by cast; a successful insert hands the job to the queue,
// and the taker frees it. Spawned tasks play the inserter, taker or worker that has to wait, while
// the test body sleeps to let them run and then looks at the shared results. The fixture owns the
// queues and, after a test, empties them, gives back remaining keys and releases them in that
// order.
struct Job {
  queue_node node;
  int id;
};

const l_char kKeyA[] = {'a', 0};
const l_char kKeyB[] = {'b', 0};

// The key is borrowed from the caller's array, not copied here, so these tests pass arrays of
// static lifetime. The job belongs to the caller until an insert succeeds.
Job* job(int id, const l_char* key = nullptr, int order = 0) {
  auto* j = reinterpret_cast<Job*>(new_queue_node(sizeof(Job)));
  j->id = id;
  j->node.key = const_cast<l_char*>(key);
  j->node.order = order;
  return j;
}

int id_of(const queue_node* node) { return reinterpret_cast<const Job*>(node)->id; }

// The id of the item taken (freed after), or -1 when none came.
int take(SYS_QUEUE* q, int wait = 0, queue_cond condition = nullptr, void* argument = nullptr) {
  queue_node* node = delete_queue(q, condition, argument, wait);
  if (node == nullptr) return -1;
  int id = id_of(node);
  d_f_ree(node);
  return id;
}

// Returns -1 when the key has no entry, which differs from 0: an entry can outlive its items until
// the key is given back.
int key_count(SYS_QUEUE* q, const l_char* key) {
  for (queue_key* entry = q->keys; entry != nullptr; entry = entry->next)
    if (l_strcmp(entry->key, key) == 0) return entry->count;
  return -1;
}

class Queues : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeHarness::get();
    // Taken before a queue exists, so that teardown can tell whether a queue left its wake-up tick
    // registered.
    ticks_before_ = wheel_tick_count();
  }

  // Every queue made here is emptied, loses its keys and is released again,
  // and no tick of the queues is left behind.
  void TearDown() override {
    for (auto& q : queues_) {
      // Items go first because a queue that still holds one refuses to be released.
      while (take(q.get()) != -1) {
      }
      // Keys that no worker gave back (queues without workers).
      while (q->keys != nullptr) release_qkey(q.get(), q->keys->key);
      EXPECT_EQ(release_queue(q.get()), 0);
    }
    EXPECT_EQ(wheel_tick_count(), ticks_before_);
  }

  SYS_QUEUE* make_queue(int total_limit = 0, int key_limit = 0, std::uint32_t flags = 0) {
    // make_unique value-initialises the queue, so fields not set here start as zero or null. Flags
    // and limits are filled in before setup_queue, which picks the lock from the flags and the
    // mark function.
    queues_.push_back(std::make_unique<SYS_QUEUE>());
    SYS_QUEUE* q = queues_.back().get();
    q->flags = flags;
    q->total_limit = total_limit;
    q->key_limit = key_limit;
    setup_queue(q);
    return q;
  }

  SYS_QUEUE* make_worker_queue(task_func worker) {
    queues_.push_back(std::make_unique<SYS_QUEUE>());
    SYS_QUEUE* q = queues_.back().get();
    // With a key function set, the first item of a key starts a task at the priority given below,
    // which runs this function with the queue as its argument.
    q->key_func = worker;
    q->key_task_priority = 2;
    setup_queue(q);
    return q;
  }

  std::vector<std::unique_ptr<SYS_QUEUE>> queues_;
  int ticks_before_ = 0;
};

void mark_nothing(queue_node*) {}

// Two choices give four locks: a mark function selects the collector's variant, and the high-locks
// flag selects the high variant. The queue stores the address of the global lock pointer, so that
// address is what is compared.
TEST_F(Queues, EachKindOfQueueUsesItsLock) {
  struct Case {
    std::uint32_t flags;
    queue_mark_func mark;
    SEM** expected;
  } cases[] = {
      {0, nullptr, &queue_lock},
      {0, &mark_nothing, &queue_lock_for_gc},
      {kQueueHighLocks, nullptr, &queue_lock_high},
      {kQueueHighLocks, &mark_nothing, &queue_lock_for_gc_high},
  };
  for (const Case& c : cases) {
    queues_.push_back(std::make_unique<SYS_QUEUE>());
    SYS_QUEUE* q = queues_.back().get();
    q->flags = c.flags;
    q->mark = c.mark;
    setup_queue(q);
    EXPECT_EQ(q->lock, c.expected) << "flags " << c.flags << (c.mark ? " with" : " without") << " mark";
    EXPECT_NE(*q->lock, nullptr);
  }
}

TEST_F(Queues, AtTheTotalLimitModeZeroFailsAndModeTwoInserts) {
  struct Case {
    int mode;
    int result;
    int count_after;
  } cases[] = {{kInsertOrFail, -1, 2}, {kInsertAlways, 0, 3}};
  for (const Case& c : cases) {
    SYS_QUEUE* q = make_queue(2);
    ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
      EXPECT_EQ(insert_queue(q, &job(1)->node, kInsertOrFail), 0);
      EXPECT_EQ(insert_queue(q, &job(2)->node, kInsertOrFail), 0);
      Job* third = job(3);
      EXPECT_EQ(insert_queue(q, &third->node, c.mode), c.result) << "mode " << c.mode;
      // A refused job was never linked into the queue, so it is still the caller's to free.
      if (c.result != 0) d_f_ree(third);
      EXPECT_EQ(q->count, c.count_after) << "mode " << c.mode;
    }));
  }
}

TEST_F(Queues, AtTheTotalLimitModeOneWaitsUntilAnItemIsTaken) {
  SYS_QUEUE* q = make_queue(2);
  bool inserted = false;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    insert_queue(q, &job(1)->node, kInsertOrFail);
    insert_queue(q, &job(2)->node, kInsertOrFail);
    // The queue is full with two items, so this task sleeps inside the insert. Taking item 1 makes
    // room, and item 3 then joins behind item 2.
    spawn("inserter", 2, [&] {
      EXPECT_EQ(insert_queue(q, &job(3)->node, kInsertOrWait), 0);
      inserted = true;
    });
    // Long enough to show that the insert waits rather than failing or going in late by itself.
    sleep_sec(3);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(q->count, 2);
    EXPECT_EQ(take(q), 1);
    sleep_sec(1);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(take(q), 2);
    EXPECT_EQ(take(q), 3);
  }));
}

TEST_F(Queues, APerKeyLimitHoldsBackOnlyThatKey) {
  // A total limit of 0 sets no limit, so only the limit of one item per key applies.
  SYS_QUEUE* q = make_queue(0, 1);
  bool inserted = false;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    EXPECT_EQ(insert_queue(q, &job(1, kKeyA)->node, kInsertOrFail), 0);
    Job* refused = job(2, kKeyA);
    EXPECT_EQ(insert_queue(q, &refused->node, kInsertOrFail), -1);
    d_f_ree(refused);
    spawn("inserter", 2, [&] {
      EXPECT_EQ(insert_queue(q, &job(3, kKeyA)->node, kInsertOrWait), 0);
      inserted = true;
    });
    sleep_sec(1);
    // Key b goes in while item 3 still waits for key a. Item 4 is therefore ahead of item 3, and
    // the items come out as 1, 4, 3.
    EXPECT_EQ(insert_queue(q, &job(4, kKeyB)->node, kInsertOrFail), 0);
    sleep_sec(1);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(key_count(q, kKeyA), 1);
    EXPECT_EQ(take(q), 1);
    sleep_sec(1);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(take(q), 4);
    EXPECT_EQ(take(q), 3);
    EXPECT_EQ(key_count(q, kKeyA), 0);  // the entry stays until a worker gives it back
  }));
}

TEST_F(Queues, KeysAreCountedOnlyForItemsThatGoIn) {
  SYS_QUEUE* q = make_queue(2, 1);
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    // Items 1 and 2 fill the total limit of 2 and also use up the single place of each key, so the
    // later inserts meet both limits.
    insert_queue(q, &job(1, kKeyA)->node, kInsertOrFail);
    insert_queue(q, &job(2, kKeyB)->node, kInsertOrFail);
    // Refused by the total limit: the key is not counted.
    Job* refused = job(3, kKeyB);
    EXPECT_EQ(insert_queue(q, &refused->node, kInsertOrFail), -1);
    d_f_ree(refused);
    EXPECT_EQ(key_count(q, kKeyB), 1);
    // Mode 2 passes both limits but still counts the key.
    EXPECT_EQ(insert_queue(q, &job(4, kKeyB)->node, kInsertAlways), 0);
    EXPECT_EQ(key_count(q, kKeyB), 2);
    EXPECT_EQ(q->count, 3);
  }));
}

// By order, larger values come first, so item 2 with value 3 is last in both such modes. Items 1
// and 3 tie at 5: one mode keeps them in arrival order and the other puts the newer one first.
TEST_F(Queues, OrderModesPlaceItemsByArrivalAndOrderValue) {
  struct Case {
    std::uint32_t mode;
    std::vector<int> expected;  // ids; items 1, 2, 3 carry order values 5, 3, 5
  } cases[] = {
      {kQueueFifo, {1, 2, 3}},
      {kQueueLifo, {3, 2, 1}},
      {kQueueByOrder, {1, 3, 2}},
      {kQueueByOrderNewest, {3, 1, 2}},
  };
  for (const Case& c : cases) {
    SYS_QUEUE* q = make_queue(0, 0, c.mode);
    std::vector<int> got;
    ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
      insert_queue(q, &job(1, nullptr, 5)->node, kInsertOrFail);
      insert_queue(q, &job(2, nullptr, 3)->node, kInsertOrFail);
      insert_queue(q, &job(3, nullptr, 5)->node, kInsertOrFail);
      // The last-item pointer is checked apart from the order of taking, since an insert at the
      // front or in the middle must leave it on the true last item.
      EXPECT_EQ(id_of(q->last), c.expected.back());
      for (int id; (id = take(q)) != -1;) got.push_back(id);
      EXPECT_EQ(q->first, nullptr);
      EXPECT_EQ(q->last, nullptr);
    }));
    EXPECT_EQ(got, c.expected) << "mode " << c.mode;
  }
}

int never(SYS_QUEUE*, queue_node*, void*) { return -1; }

// A negative wait is a limit in seconds, so -3 gives up after three, and 0 does not sleep at all.
// An item that the condition rejects counts the same as an empty queue.
TEST_F(Queues, ATakerGivesUpAfterItsWait) {
  struct Case {
    const char* name;
    int wait;
    queue_cond condition;
    bool item_present;
    // The range leaves one second of slack for time-outs that are noticed on a whole-second tick.
    std::uint32_t min_seconds, max_seconds;
  } cases[] = {
      {"empty, no wait", 0, nullptr, false, 0, 0},
      {"empty, wait 3 s", -3, nullptr, false, 3, 4},
      {"nothing accepted, no wait", 0, &never, true, 0, 0},
      {"nothing accepted, wait 3 s", -3, &never, true, 3, 4},
  };
  for (const Case& c : cases) {
    SYS_QUEUE* q = make_queue();
    ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
      if (c.item_present) insert_queue(q, &job(1)->node, kInsertOrFail);
      std::uint32_t start = platform::mono_seconds();
      EXPECT_EQ(take(q, c.wait, c.condition), -1) << c.name;
      std::uint32_t waited = platform::mono_seconds() - start;
      EXPECT_GE(waited, c.min_seconds) << c.name;
      EXPECT_LE(waited, c.max_seconds) << c.name;
      // A taker that gives up must take itself off the count of conditional waiters, or the queue
      // would go on looking as if someone waited.
      EXPECT_EQ(q->cond_waiters, 0) << c.name;
    }));
  }
}

TEST_F(Queues, AWaitingTakerGetsAnItemThatArrivesInTime) {
  struct Case {
    // The item arrives after two seconds, inside the three-second limit of the first case. A wait
    // of 1 is not a one-second limit, so the second case gets the item at the same moment.
    int wait;
  } cases[] = {{-3}, {1}};
  for (const Case& c : cases) {
    SYS_QUEUE* q = make_queue();
    int got = 0;
    std::uint32_t got_after = 0;
    ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
      std::uint32_t start = platform::mono_seconds();
      spawn("taker", 2, [&] {
        got = take(q, c.wait);
        got_after = platform::mono_seconds() - start;
      });
      sleep_sec(2);
      insert_queue(q, &job(7)->node, kInsertOrFail);
      sleep_sec(3);
    }));
    EXPECT_EQ(got, 7) << "wait " << c.wait;
    EXPECT_EQ(got_after, 2u) << "wait " << c.wait;
  }
}

// Two takers wait with different time-outs on one queue; a wake-up without
// an item makes both go back to sleep. The short one still gives up after
// its own wait, and the long one still gets an item later.
TEST_F(Queues, TakersWithDifferentTimeOutsKeepTheirOwn) {
  SYS_QUEUE* q = make_queue();
  int short_result = 0, long_result = 0;
  std::uint32_t short_after = 0, long_after = 0;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    std::uint32_t start = platform::mono_seconds();
    spawn("long_taker", 2, [&] {
      long_result = take(q, -60);
      long_after = platform::mono_seconds() - start;
    });
    spawn("short_taker", 2, [&] {
      short_result = take(q, -3);
      short_after = platform::mono_seconds() - start;
    });
    sleep_sec(1);
    // Takers sleep on the queue's own address, so this wakes both of them while the queue is still
    // empty.
    wakeup_task(q);
    // With the second slept before, the item arrives at second 10: long after the short taker's
    // limit of 3 and well before the long taker's 60.
    sleep_sec(9);
    insert_queue(q, &job(5)->node, kInsertOrFail);
    sleep_sec(2);
  }));
  EXPECT_EQ(short_result, -1);
  EXPECT_GE(short_after, 3u);
  EXPECT_LE(short_after, 4u);
  EXPECT_EQ(long_result, 5);
  EXPECT_EQ(long_after, 10u);
}

bool accept_open = false;
int accept_when_open(SYS_QUEUE*, queue_node*, void*) { return accept_open ? 0 : -1; }

// An insert would wake a sleeping taker, but here the item is present from the start and only an
// outside flag changes. The taker can notice that only if it is woken periodically to run its
// condition again.
TEST_F(Queues, AConditionalTakerIsWokenEverySecondToTestAgain) {
  SYS_QUEUE* q = make_queue();
  accept_open = false;
  int got = 0;
  std::uint32_t got_at = 0;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    insert_queue(q, &job(9)->node, kInsertOrFail);
    spawn("conditional_taker", 2, [&] {
      got = take(q, 1, &accept_when_open);
      got_at = platform::mono_seconds();
    });
    sleep_sec(3);
    // Still the initial value: a take that had returned would have stored -1 or 9.
    EXPECT_EQ(got, 0);
    EXPECT_EQ(q->cond_waiters, 1);
    EXPECT_EQ(wheel_tick_count(), ticks_before_ + 1);  // one wake-up tick for the queue
    accept_open = true;  // nothing happens to the queue itself
    std::uint32_t opened_at = platform::mono_seconds();
    sleep_sec(3);
    EXPECT_EQ(got, 9);
    EXPECT_LE(got_at - opened_at, 1u);
    EXPECT_EQ(q->cond_waiters, 0);
  }));
}

// A condition result of 0 counts the item, -1 skips it, and the stop value ends the walk without
// counting the item it was given. Stopping at id 3 therefore counts items 1 and 2. Nothing is
// taken, so the count stays 4 after all the cases.
TEST_F(Queues, CheckQueueCountsAcceptedItemsAndStopsWhenTold) {
  struct Case {
    const char* name;
    queue_cond condition;
    int expected;
  } cases[] = {
      {"no condition", nullptr, 4},
      {"stop at the third", [](SYS_QUEUE*, queue_node* n, void*) { return id_of(n) == 3 ? kQueueCondStop : 0; }, 2},
      {"even ids", [](SYS_QUEUE*, queue_node* n, void*) { return id_of(n) % 2 == 0 ? 0 : -1; }, 2},
      {"stop at once", [](SYS_QUEUE*, queue_node*, void*) { return kQueueCondStop; }, 0},
  };
  SYS_QUEUE* q = make_queue();
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    for (int id : {1, 2, 3, 4}) insert_queue(q, &job(id)->node, kInsertOrFail);
    for (const Case& c : cases) EXPECT_EQ(check_queue(q, c.condition, nullptr), c.expected) << c.name;
    EXPECT_EQ(q->count, 4);
  }));
}

TEST_F(Queues, TakingByConditionKeepsTheListWhole) {
  SYS_QUEUE* q = make_queue();
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    // Item 1 has key a and items 2 and 3 have key b, so key b can be taken from behind an item
    // that stays.
    for (int id : {1, 2, 3}) insert_queue(q, &job(id, id == 1 ? kKeyA : kKeyB)->node, kInsertOrFail);
    // The last item goes first: the last-item pointer must follow.
    int three = 3;
    auto is_id = [](SYS_QUEUE*, queue_node* n, void* wanted) { return id_of(n) == *static_cast<int*>(wanted) ? 0 : -1; };
    EXPECT_EQ(take(q, 0, is_id, &three), 3);
    EXPECT_EQ(id_of(q->last), 2);
    // Appended through the last-item pointer, so a stale pointer to the freed item 3 would lose
    // this item or damage the list.
    insert_queue(q, &job(4)->node, kInsertOrFail);
    EXPECT_EQ(take(q, 0, &sq_key_cond, const_cast<l_char*>(kKeyB)), 2);
    // The entry of key b remains with a count of 0, although neither of its items is left.
    EXPECT_EQ(key_count(q, kKeyB), 0);
    EXPECT_EQ(take(q, 0, &sq_key_cond, const_cast<l_char*>(kKeyB)), -1);  // item 4 has no key
    EXPECT_EQ(take(q), 1);
    EXPECT_EQ(take(q), 4);
    EXPECT_EQ(q->count, 0);
  }));
}

struct HookView {
  int id = 0;
  bool still_queued = false;
  int priority = -1;
};
HookView hook_view;

void watch_take(queue_node* n) {
  // Besides the id, records whether the item is still at the head of its queue and at what
  // priority the hook runs. A hook called after unlinking would see the second value as false.
  hook_view = {id_of(n), n->queue != nullptr && n->queue->first == n, get_pri(nullptr)};
}

TEST_F(Queues, OperationsRunAtTopPriorityAndGiveTheCallerItsOwnBack) {
  SYS_QUEUE* q = make_queue();
  // The hook is the only place from which the priority during the operation can be seen;
  // afterwards the caller has its own back.
  q->delete_hook = &watch_take;
  ASSERT_TRUE(RuntimeHarness::get().run_task(
      [&] {
        insert_queue(q, &job(1)->node, kInsertOrFail);
        EXPECT_EQ(get_pri(nullptr), 1);
        EXPECT_EQ(take(q), 1);
        EXPECT_EQ(hook_view.id, 1);
        EXPECT_TRUE(hook_view.still_queued);
        EXPECT_EQ(hook_view.priority, 5);
        EXPECT_EQ(get_pri(nullptr), 1);
        // Also after sleeping for an item.
        spawn("producer", 0, [&] { insert_queue(q, &job(2)->node, kInsertOrFail); });
        EXPECT_EQ(take(q, 1), 2);
        EXPECT_EQ(get_pri(nullptr), 1);
      },
      1));
}

// A worker per key: claims a key, takes that key's items until none comes
// within 2 s, and gives the key back.
struct WorkerLog {
  // The counters are plain shared variables. The active count and its peak cover only the time
  // during which a worker holds a key, so the peak tells whether two workers ever overlapped.
  int started = 0;
  int finished = 0;
  int active = 0;
  int most_active = 0;
  bool pause_before_release = false;
  std::vector<std::string> done;
};
WorkerLog worker_log;

// The claimed key comes back as a string that the worker owns. It is needed as the condition
// argument of each take and for giving the key back, so it is freed last. With no unclaimed key
// left the worker just ends, and still counts as finished.
void key_worker(void* argument) {
  auto* q = static_cast<SYS_QUEUE*>(argument);
  ++worker_log.started;
  l_char* key = touch_qkey(q);
  if (key != nullptr) {
    worker_log.most_active = std::max(worker_log.most_active, ++worker_log.active);
    while (queue_node* n = delete_queue(q, &sq_key_cond, key, -2)) {
      // Logs the key's letter followed by the id, so item 1 of key a becomes "a1".
      worker_log.done.push_back(std::string(1, static_cast<char>(key[0])) + std::to_string(id_of(n)));
      d_f_ree(n);
    }
    // Opens a gap in which the worker has stopped looking for items but still holds its key.
    if (worker_log.pause_before_release) sleep_sec(2);
    --worker_log.active;
    release_qkey(q, key);
    d_f_ree(key);
  }
  ++worker_log.finished;
}

TEST_F(Queues, TheFirstItemOfAKeyStartsOneWorker) {
  worker_log = {};
  SYS_QUEUE* q = make_worker_queue(&key_worker);
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    insert_queue(q, &job(1, kKeyA)->node, kInsertOrFail);
    insert_queue(q, &job(2, kKeyA)->node, kInsertOrFail);
    // The third item brings a second key, so two workers are expected for three items: one for a
    // and one for b.
    insert_queue(q, &job(3, kKeyB)->node, kInsertOrFail);
    EXPECT_EQ(worker_log.started, 0);  // workers run at priority 2, after us
    sleep_sec(1);
    EXPECT_EQ(worker_log.started, 2);
    EXPECT_EQ(get_active_que_thread(q), 2);  // each worker holds its key while it waits for more
    // Each worker gives up two seconds after its last item, so both have returned their keys well
    // before this ends.
    sleep_sec(4);
    EXPECT_EQ(get_active_que_thread(q), 0);
  }));
  EXPECT_EQ(worker_log.finished, 2);
  // The two workers may interleave, so order is checked only within key a and the whole log only
  // by its size.
  std::vector<std::string> a_items;
  for (const auto& d : worker_log.done)
    if (d[0] == 'a') a_items.push_back(d);
  EXPECT_EQ(a_items, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(worker_log.done.size(), 3u);
  EXPECT_EQ(q->keys, nullptr);
}

// The worker takes item 1, waits until about second 2 and pauses until about second 4. Item 2
// arrives at second 3, when the first worker no longer takes anything. Giving the key back must
// then start a second worker, or the item would stay in the queue with nobody to take it.
TEST_F(Queues, AKeyGivenBackWithANewItemStartsAnotherWorker) {
  worker_log = {};
  worker_log.pause_before_release = true;
  SYS_QUEUE* q = make_worker_queue(&key_worker);
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    insert_queue(q, &job(1, kKeyA)->node, kInsertOrFail);
    sleep_sec(3);  // the worker has taken item 1, waited 2 s, and pauses
    EXPECT_EQ(worker_log.done, (std::vector<std::string>{"a1"}));
    EXPECT_EQ(get_active_que_thread(q), 1);
    insert_queue(q, &job(2, kKeyA)->node, kInsertOrFail);
    EXPECT_EQ(worker_log.started, 1);  // the key has its worker
    // Covers the rest of the first pause and the second worker's two-second wait and two-second
    // pause, which end at about second 8 of 10.
    sleep_sec(7);
  }));
  EXPECT_EQ(worker_log.started, 2);
  EXPECT_EQ(worker_log.finished, 2);
  // The second worker must start only after the first has given up the key, so the two never hold
  // it together.
  EXPECT_EQ(worker_log.most_active, 1);
  EXPECT_EQ(worker_log.done, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(q->keys, nullptr);
}

// This queue has no key function, so no worker competes for the claims and the test plays both
// workers itself.
TEST_F(Queues, TouchQkeyClaimsEachKeyOnce) {
  SYS_QUEUE* q = make_queue();
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    insert_queue(q, &job(1, kKeyA)->node, kInsertOrFail);
    insert_queue(q, &job(2, kKeyB)->node, kInsertOrFail);
    l_char* first = touch_qkey(q);
    l_char* second = touch_qkey(q);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Which key is claimed first is left open; the two only have to differ.
    EXPECT_NE(l_strcmp(first, second), 0);
    EXPECT_EQ(touch_qkey(q), nullptr);
    EXPECT_EQ(get_active_que_thread(q), 2);
    // The items are taken before the keys go back, so each entry has a count of 0 when it is
    // released and can leave the list.
    EXPECT_EQ(take(q), 1);
    EXPECT_EQ(take(q), 2);
    release_qkey(q, first);
    release_qkey(q, second);
    d_f_ree(first);
    d_f_ree(second);
    EXPECT_EQ(q->keys, nullptr);
  }));
}

std::vector<int> marked;
void mark_job(queue_node* n) { marked.push_back(id_of(n)); }

TEST_F(Queues, TheCollectorMarksLanguageValueQueuesAndHoldsThemStill) {
  marked.clear();
  queues_.push_back(std::make_unique<SYS_QUEUE>());
  SYS_QUEUE* values = queues_.back().get();
  // A mark function makes this a queue that the collector visits. The plain queue has none, so its
  // item 3 must not show up among the marked ids.
  values->mark = &mark_job;
  setup_queue(values);
  SYS_QUEUE* plain = make_queue();
  bool inserted = false;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    insert_queue(values, &job(1)->node, kInsertOrFail);
    insert_queue(values, &job(2)->node, kInsertOrFail);
    insert_queue(plain, &job(3)->node, kInsertOrFail);
    // The high lock has to be taken before the other one; the reverse order stops the program.
    gc_queue_lock_high();
    gc_queue_lock();
    spawn("inserter", 2, [&] {
      insert_queue(values, &job(4)->node, kInsertOrFail);
      inserted = true;
    });
    // Lets the inserter run while the locks are held. It blocks on the queue's lock, so item 4 is
    // not in the list that gc_queue walks and is missing from the marked ids.
    sleep_sec(1);
    EXPECT_FALSE(inserted);
    gc_queue();
    gc_queue_unlock();
    sleep_sec(1);
    EXPECT_TRUE(inserted);
  }));
  // The order in which items are marked is not part of the check.
  std::sort(marked.begin(), marked.end());
  EXPECT_EQ(marked, (std::vector<int>{1, 2}));
}

TEST_F(Queues, OnlyAnEmptyQueueIsReleased) {
  SYS_QUEUE* q = make_queue();
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    insert_queue(q, &job(1)->node, kInsertOrFail);
    // A refused release leaves the queue intact, so its item can still be taken afterwards.
    EXPECT_EQ(release_queue(q), -1);
    EXPECT_EQ(take(q), 1);
    EXPECT_EQ(release_queue(q), 0);
    setup_queue(q);  // the fixture releases it once more
  }));
}

using QueuesDeathTest = Queues;

// Each statement expected to exit runs in a child process, so the parent's queue is unchanged by
// it and still holds its one item for teardown to take. The cases are a node inserted while it is
// already queued, a key given back that has no entry, and the collector's lock taken without the
// high one.
TEST_F(QueuesDeathTest, BrokenUseStopsTheProgram) {
  SYS_QUEUE* q = make_queue();
  Job* queued = job(1);
  insert_queue(q, &queued->node, kInsertOrFail);
  EXPECT_EXIT(insert_queue(q, &queued->node, kInsertOrFail), ::testing::ExitedWithCode(1), "_insert_queue");
  EXPECT_EXIT(release_qkey(q, kKeyA), ::testing::ExitedWithCode(1), "key");
  EXPECT_EXIT(gc_queue_lock(), ::testing::ExitedWithCode(1), "required gc_queue_lock_high");
}

}  // namespace
}  // namespace keldar_test
