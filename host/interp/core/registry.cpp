// The registry: interpreters by id (20 buckets), tasks bound to their
// interpreter, the id counter and the main interpreter.
#include "host/interp/interp_internal.h"
#include "host/stream.h"
#include "host/interp/clock.h"
#include "runtime/scheduler/sleep_wake.h"

#include <unordered_map>
#include <vector>

// Both locks stay null until init_interpreter creates them and hands them to the collector. No
// function of the registry takes either one itself.
SEM* qni_lock = nullptr;
SEM* fifo_lock = nullptr;
qn_interpreter* interpreter_hash[kQniBuckets] = {};
// While this is zero, qni_break_check does not look at an interpreter's flags or state at all.
// Code that sets kFlagStop therefore also calls qni_flag_raised, as watch_pass does.
std::uint32_t qni_flags_raised = 0;

namespace {

int registry_anchor;
// Task bindings: each reader task, evaluator task and owner of an internal
// interpreter maps to its interpreter's id.
std::unordered_map<TID, std::uint32_t> g_threads;
// A one-entry cache for get_my_qni. It holds a raw pointer, so every change to the bindings, and
// every unregistering, has to clear it.
TID g_cached_task = nullptr;
qn_interpreter* g_cached_qni = nullptr;

std::uint32_t g_next_id = 1;
std::uint32_t g_main_id = 0;
int g_main_state = 0;  // 0 none yet, 1 set, 2 the main interpreter closed

int bucket_of(std::uint32_t id) { return static_cast<int>(id % kQniBuckets); }

void forget_cache() {
  g_cached_task = nullptr;
  g_cached_qni = nullptr;
}

}  // namespace

const void* const kRegistryChannel = &registry_anchor;

// The -1 time-outs are placeholders: setup_qn_interpreter replaces them with the default of the
// record's kind. The -1 descriptors mean that no descriptor was given.
qn_interpreter* xx_new_qn_interpreter(const char* file, int line) {
  auto* qni = new qn_interpreter{};
  qni->connect_mode = kConnectPerHost;
  qni->result_wrapping = 1;
  qni->port = 9090;
  qni->port_range = 1;
  qni->max_connections = 10;
  qni->connection_timeout = -1;
  qni->silent_timeout = -1;
  qni->input_fd = qni->output_fd = qni->error_fd = -1;
  qni->type_setting = 2;
  qni->first_byte_timeout = kFirstByteMinSec;
  qni->creator_file = file;
  qni->creator_line = line;
  return qni;
}

namespace {

// Released records wait here a while before their memory goes: a task
// woken by the release (an output-lock or state sleeper) may still look at
// the record once, and finds it closed.
struct retired_record {
  qn_interpreter* qni;
  std::uint32_t since;
};
// Never destroyed: records may still be retired when the process ends.
std::vector<retired_record>& g_retired = *new std::vector<retired_record>();
constexpr std::uint32_t kRetireSec = 2 * kTickPeriodSec;

}  // namespace

// The memory is not freed here; free_retired_interpreters does that later. Call it once per
// record, since a second entry in the list would be deleted twice.
void delete_interpreter_record(qn_interpreter* qni) {
  free_permission_list(qni);
  qni->state = kStateClosed;
  qni->env = nullptr;
  g_retired.push_back({qni, get_qntime_mono()});
}

// Survivors are moved down within the same vector: kept never passes the element being read, so no
// unread entry is overwritten. With all set, age is ignored and the list ends empty.
void free_retired_interpreters(bool all) {
  std::uint32_t now = get_qntime_mono();
  std::size_t kept = 0;
  for (retired_record& r : g_retired) {
    if (all || now - r.since >= kRetireSec)
      delete r.qni;
    else
      g_retired[kept++] = r;
  }
  g_retired.resize(kept);
}

std::size_t retired_interpreter_count() { return g_retired.size(); }

// Deletes at once, without the retirement delay, so it is only for records that no task has been
// given yet, such as those setup_i rejects.
void free_unregistered_interpreter(qn_interpreter* qni) {
  free_permission_list(qni);
  delete qni;
}

void register_interpreter(qn_interpreter* qni) {
  for (;;) {
    std::uint32_t id = g_next_id;
    // Ids wrap from 0x7fffffff to 1, so they stay positive when returned as int, where setup
    // failures share the same return value. After a wrap, ids still in use are skipped by the
    // search below.
    g_next_id = g_next_id >= 0x7fffffffu ? 1 : g_next_id + 1;
    if (search_qni_id(id) != nullptr) continue;
    qni->id = id;
    break;
  }
  int b = bucket_of(qni->id);
  qni->next = interpreter_hash[b];
  interpreter_hash[b] = qni;
  // The first interpreter that is not internal becomes the main one. State 2 is not 0, so a later
  // registration does not replace a main interpreter that has closed.
  if (qni->kind != kKindInternal && g_main_state == 0) {
    g_main_id = qni->id;
    g_main_state = 1;
  }
}

void unregister_interpreter(qn_interpreter* qni) {
  for (qn_interpreter** p = &interpreter_hash[bucket_of(qni->id)]; *p != nullptr; p = &(*p)->next) {
    if (*p == qni) {
      *p = qni->next;
      break;
    }
  }
  // Several tasks can be bound to one id, so the whole map is scanned instead of stopping at the
  // first match.
  for (auto it = g_threads.begin(); it != g_threads.end();) {
    if (it->second == qni->id)
      it = g_threads.erase(it);
    else
      ++it;
  }
  forget_cache();
  // Wakes wait_all_interpreters_closed, which counts again. The record must already be out of its
  // bucket by now.
  wakeup_task(kRegistryChannel);
}

bool forget_main_interpreter(qn_interpreter* qni) {
  if (g_main_state != 1 || g_main_id != qni->id) return false;
  g_main_id = 0;
  g_main_state = 2;
  return true;
}

void set_next_qni_id(std::uint32_t id) { g_next_id = id; }
int main_interpreter_state() { return g_main_state; }
void reset_main_interpreter_for_tests() {
  g_main_id = 0;
  g_main_state = 0;
}

qn_interpreter* search_qni_id(std::uint32_t id) {
  for (qn_interpreter* q = interpreter_hash[bucket_of(id)]; q != nullptr; q = q->next)
    if (q->id == id) return q;
  return nullptr;
}

// Bindings store the id, not the pointer, so a binding to an interpreter that is gone gives null
// instead of a dangling record.
qn_interpreter* search_qni_thread(TID task) {
  auto it = g_threads.find(task);
  return it == g_threads.end() ? nullptr : search_qni_id(it->second);
}

qn_interpreter* get_my_qni() {
  TID self = get_tid();
  // A cached null is not taken as a hit: an unbound task goes through the map on each call.
  if (self == g_cached_task && g_cached_qni != nullptr) return g_cached_qni;
  qn_interpreter* qni = search_qni_thread(self);
  g_cached_task = self;
  g_cached_qni = qni;
  return qni;
}

int get_my_iid() {
  qn_interpreter* qni = get_my_qni();
  return qni == nullptr ? 0 : static_cast<int>(qni->id);
}

int get_main_interpreter() { return g_main_state == 1 ? static_cast<int>(g_main_id) : -1; }

// A negative id clears the choice and lets the next registration take over, but leaves state 2 as
// it is. An unknown id changes nothing.
int set_main_interpreter(int id) {
  if (id < 0) {
    g_main_id = 0;
    if (g_main_state == 1) g_main_state = 0;
    return 0;
  }
  if (search_qni_id(static_cast<std::uint32_t>(id)) == nullptr) return -1;
  g_main_id = static_cast<std::uint32_t>(id);
  g_main_state = 1;
  return 0;
}

int check_iid(std::uint32_t id) {
  qn_interpreter* qni = search_qni_id(id);
  return qni != nullptr && qni->state == kStateRunning ? 1 : 0;
}

int set_c_timeout(std::uint32_t id, int seconds) {
  qn_interpreter* qni = search_qni_id(id);
  if (qni == nullptr) return -1;
  qni->connection_timeout = seconds;
  return 0;
}

// The interpreter must be registered first, because the binding copies its id. An earlier binding
// of the calling task is overwritten.
TID new_qni_thread(qn_interpreter* qni) {
  TID self = get_tid();
  g_threads[self] = qni->id;
  forget_cache();
  return self;
}

void free_qni_thread(TID task) {
  g_threads.erase(task != nullptr ? task : get_tid());
  forget_cache();
}

// The next link is read after the callback returns, so the callback must not free the record or
// unlink it.
void for_each_interpreter(void (*function)(qn_interpreter* qni, void* data), void* data) {
  for (qn_interpreter* bucket : interpreter_hash)
    for (qn_interpreter* q = bucket; q != nullptr; q = q->next) function(q, data);
}

int open_interpreter_count() {
  int n = 0;
  for (qn_interpreter* bucket : interpreter_hash)
    for (qn_interpreter* q = bucket; q != nullptr; q = q->next)
      if (q->kind != kKindInternal && !q->opened_by_session) ++n;
  return n;
}

void wait_all_interpreters_closed() {
  while (open_interpreter_count() > 0) i_sleep_task(kRegistryChannel, nullptr);
}

int get_qni_info(qni_info* out, std::uint32_t id) {
  qn_interpreter* qni = id == 0 ? get_my_qni() : search_qni_id(id);
  if (qni == nullptr) return -1;
  out->id = qni->id;
  out->state = qni->state;
  out->reader_task = reinterpret_cast<std::intptr_t>(qni->reader_task);
  out->evaluator_task = reinterpret_cast<std::intptr_t>(qni->evaluator_task);
  out->tick_count = qni->tick_count;
  out->flags = qni->flags;
  out->permission_deadline = qni->permission_deadline;
  out->ip = qni->ip;
  out->port = qni->port;
  out->host_name = qni->host_name;
  out->connection_timeout = qni->connection_timeout;
  out->silent_timeout = qni->silent_timeout;
  out->delay_count = qni->delay_count;
  out->kind = qni->kind;
  return 0;
}
