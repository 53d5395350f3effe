#include "host/log/log_system.h"

#include "host/log/log_save.h"
#include "lang/reader/site.h"
#include "lang/values/env.h"
#include "lang/values/value.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/report.h"
#include "host/machine.h"
#include "host/startup/globals_dump.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <deque>

namespace {

constexpr int kLockNumberLog = 11;

struct log_node {
  queue_node head;
  log_entry* entry;
};

SYS_QUEUE g_queue{};
SEM* g_lock_log = nullptr;
bool g_started = false;
std::vector<log_condition> g_conditions;
std::deque<log_entry> g_waiting;
std::string g_agent_name;

// The log lock guards the conditions and the open files; before start-up
// there is no lock and no log task to race with.
void lock_log() {
  if (g_lock_log != nullptr) i_lock_task(g_lock_log);
}
void unlock_log() {
  if (g_lock_log != nullptr) i_unlock_task(g_lock_log, "log");
}

// Entries queued and not yet processed. The log task alone processes
// them, in order; drain_log waits until it has caught up (a save may wait
// for a lock server and let other tasks run, and a second consumer would
// put lines out of order).
std::int64_t g_unprocessed = 0;
const char g_caught_up = 0;

log_relay_sender g_relay = nullptr;
// The task sending a relay, while it does (the log task), else null.
TID g_relaying_task = nullptr;

void overflow_line() { std::fprintf(stderr, "LOG OVER FLOW %i\n", static_cast<int>(::getpid())); }

log_entry* take_queued(int wait) {
  queue_node* node = delete_queue(&g_queue, nullptr, nullptr, wait);
  if (node == nullptr) return nullptr;
  log_entry* entry = reinterpret_cast<log_node*>(node)->entry;
  d_f_ree(node);
  return entry;
}

void sink(int level, int layer, const char* text) {
  // Outside any task (a worker thread, the bare event loop) there is no
  // queue to wait on: such a report goes to standard error.
  if (get_tid() == nullptr) {
    std::fputs(text, stderr);
    return;
  }
  queue_log_entry(level, layer, text);
}

void run_action(const log_action& action, log_entry& entry) {
  switch (action.type) {
    case kActionSave:
      log_save(action, entry);
      break;
    case kActionConsole:
      if (entry.data && !entry.data->empty()) {
        std::fwrite(entry.data->data(), 1, entry.data->size(), stdout);
        char last = entry.data->back();
        if (last != '\n' && last != '\r') std::fputc('\n', stdout);
        std::fflush(stdout);
      }
      break;
    case kActionRelay:
      if (g_relay != nullptr && !entry.made_by_relay) {
        g_relaying_task = get_tid();
        g_relay(action.path, entry);
        g_relaying_task = nullptr;
      }
      break;
    case kActionWait: {
      log_entry copy = entry;
      copy.wait_ip = action.ip;
      copy.wait_mask = action.mask;
      while (g_waiting.size() >= static_cast<std::size_t>(kLogWaitQueueLimit)) {
        overflow_line();
        g_waiting.pop_front();
      }
      g_waiting.push_back(std::move(copy));
      break;
    }
    default:
      break;
  }
}

void log_task(void*) {
  for (;;) {
    log_entry* entry = take_queued(0);
    if (entry == nullptr) {
      lock_log();
      close_idle_log_files(true);
      unlock_log();
      entry = take_queued(1);
      if (entry == nullptr) continue;
    } else {
      lock_log();
      close_idle_log_files(false);
      unlock_log();
    }
    process_log_entry(*entry);
    delete entry;
    if (--g_unprocessed <= 0) {
      g_unprocessed = 0;
      wakeup_task(&g_caught_up);
    }
  }
}

bool is_loopback(std::uint32_t network_address) { return (ntohl(network_address) >> 24) == 127; }

}  // namespace

bool log_system_started() { return g_started; }

void set_log_relay(log_relay_sender sender) { g_relay = sender; }
bool log_relay_available() { return g_relay != nullptr; }

void init_log(qnisp_env* env0, qnisp_env*) {
  if (g_started) return;
  g_started = true;
  i_new_lock(&g_lock_log, kLockNumberLog);
  // The work queues come up with the runtime; a tool that starts only the
  // language has not made their locks yet.
  if (queue_lock == nullptr) init_queue();
  g_queue.total_limit = kLogQueueLimit;
  setup_queue(&g_queue);
  for (int i = 0; i < 6; ++i) set_env(env0, to_l_string(std_cm, kLogLevelNames[i]), get_integer(i, nullptr));
  for (int i = 0; i < 7; ++i) set_env(env0, to_l_string(std_cm, kLogLayerNames[i]), get_integer(i, nullptr));
  set_log_sink(&sink);
  create_task(&log_task, nullptr, 0, "log");
  sg_title("host/log/log_system.cpp");
  sg("SEM*", "lock_log", &g_lock_log);
  sg("SYS_QUEUE", "log_queue", &g_queue);
}

void queue_log_entry(int level, int layer, const char* text) {
  log_entry entry;
  entry.time = get_qntime();
  entry.level = level;
  entry.layer = layer;
  if (const l_char* site = get_qnlisp_site()) {
    const char* bytes = n_string(&utf8_cm, site);
    if (bytes != nullptr) entry.server = std::string(bytes);
  }
  if (!g_agent_name.empty()) entry.agent = g_agent_name;
  entry.data = std::string(text == nullptr ? "" : text);
  entry.made_by_relay = g_relaying_task != nullptr && get_tid() == g_relaying_task;
  queue_log_entry(std::move(entry));
}

void queue_log_entry(log_entry entry) {
  auto* node = reinterpret_cast<log_node*>(new_queue_node(sizeof(log_node)));
  node->entry = new log_entry(std::move(entry));
  // Counted before it is queued: the queue's lock is a switch point, so the
  // log task may take and finish the entry before this task goes on, and
  // a count raised only then would stay one above the truth, leaving
  // drain_log waiting for ever.
  ++g_unprocessed;
  while (insert_queue(&g_queue, &node->head, kInsertOrFail) != 0) {
    overflow_line();
    if (log_entry* oldest = take_queued(0)) {
      delete oldest;
      --g_unprocessed;
    }
  }
}

void set_log_conditions(std::vector<log_condition> conditions) {
  lock_log();
  g_conditions = std::move(conditions);
  unlock_log();
}

std::size_t log_condition_count() { return g_conditions.size(); }

void set_log_path(const std::string& path, std::int32_t size, std::int32_t count) {
  log_condition condition;
  log_action save;
  save.type = kActionSave;
  save.path = path;
  save.options = kLogOptAll;
  save.size = size;
  save.divide = size != 0 && count < 1 ? 1 : count;
  condition.actions.push_back(save);
  std::vector<log_condition> list;
  list.push_back(std::move(condition));
  set_log_conditions(std::move(list));
}

void set_log_agent_name(const std::string& name) { g_agent_name = name; }

void process_log_entry(log_entry& entry) {
  lock_log();
  for (const log_condition& condition : g_conditions)
    if (log_entry_matches(condition, entry))
      for (const log_action& action : condition.actions) run_action(action, entry);
  unlock_log();
}

void drain_log() {
  if (!g_started) return;
  while (g_unprocessed > 0) i_sleep_task(&g_caught_up, nullptr);
  lock_log();
  close_idle_log_files(true);
  unlock_log();
}

std::vector<log_entry> take_waiting_log_entries(std::uint32_t peer, bool local) {
  std::vector<log_entry> taken;
  for (auto it = g_waiting.begin(); it != g_waiting.end() && taken.size() < static_cast<std::size_t>(kGetLogBatch);) {
    bool open_to_all = it->wait_ip == 0 && it->wait_mask == 0;
    bool meant = open_to_all ? (local || is_loopback(peer))
                             : (it->wait_ip & it->wait_mask) == (peer & it->wait_mask) && !local;
    if (meant) {
      taken.push_back(std::move(*it));
      it = g_waiting.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

std::size_t waiting_log_entry_count() { return g_waiting.size(); }
