// Thread, DelayAppend and KillThread: parallel evaluation on a task of its
// own whose result arrives as a delayed value, partial results delivered
// early as a stream of delayed tails, and cancellation. Also qv-cpu.
#include "builtins/interp/registrars.h"
#include "builtins/registry/support.h"
#include "host/interp/interp.h"
#include "host/interp/peer/peer_env.h"
#include "host/interp/remote.h"
#include "lang/eval/eval_budget.h"
#include "host/stream.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/sleep_wake.h"

#include <cstdlib>
#include <optional>

namespace {

constexpr std::uint32_t kErrNotInThread = 0x80040608;
constexpr int kDefaultPriority = 3;

enum : std::uint8_t { kChildStarted = 0x40, kStartSeen = 0x20, kAppended = 0x80 };

struct thread_record {
  thread_record* next;
  TID parent;
  TID child;
  std::int32_t child_iid;
  d_sexp* slot;
  std::uint8_t flags;
  qnisp_env* env;
  qn_sexp* form;
};

thread_record* g_threads = nullptr;

void unlink(thread_record* record) {
  for (thread_record** p = &g_threads; *p != nullptr; p = &(*p)->next) {
    if (*p == record) {
      *p = record->next;
      return;
    }
  }
}

int priority_of(qn_sym_field* attributes) {
  const l_char* text = get_sf_attribute(attributes, LIT("pri"));
  if (text == nullptr) return kDefaultPriority;
  int value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
  if (*text != 0) return 0;
  return value > 5 ? 5 : value;
}

void thread_op_task(void* argument) {
  auto* record = static_cast<thread_record*>(argument);
  int iid = open_self_interpreter(record->env);
  {
    GcScope scope("Thread_op_task");
    gc_set(record->slot, &gc_d_sexp);
    gc_set(record->env, &gc_qzlisp_env);
    gc_set(record->form, &gc_qz_sexp);
    record->child_iid = iid;
    record->child = get_tid();
    record->flags |= kChildStarted;
    wakeup_task(record);
    qn_sexp* result = nullptr;
    // A thread a peer's request started goes on with that request's
    // bounds: the peer's owner (the task inherited it), its step budget.
    std::optional<EvalBudget> budget;
    if (LThread::GetCurrentThread()->mEnvOwner != 0) budget.emplace(kPeerEvalSteps);
    for (qn_sexp* cell = cdr(record->form); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
      GcScope step("Thread body form");
      result = step.keep(eval(record->env, as_pair(cell)->car));
      if (is_error(result)) break;
    }
    gc_set(result, &gc_qz_sexp);
    set_d_sexp(record->slot, (record->flags & kAppended) == 0 || is_error(result) ? result : nullptr);
  }
  while ((record->flags & kStartSeen) == 0) i_sleep_task(record, nullptr);
  unlink(record);
  delete record;
  if (iid > 0) close_self_interpreter();
}

thread_record* record_of_child(TID task) {
  for (thread_record* r = g_threads; r != nullptr; r = r->next)
    if (r->child == task) return r;
  return nullptr;
}

}  // namespace

// (Thread attributes... body...): the body runs on a new task; the caller
// gets a delayed value of its result at once.
QN_NATIVE(qn_Thread) {
  GcScope scope("Thread");
  d_sexp* slot = nullptr;
  qn_sexp* delayed = new_d_sexp(&slot);
  auto* record = new thread_record{};
  record->parent = get_tid();
  record->slot = slot;
  record->env = env;
  record->form = form;
  record->next = g_threads;
  g_threads = record;
  // A peer's thread runs no higher than the peer's request itself, so it
  // cannot starve the other sessions and the local program either.
  int priority = priority_of(attributes);
  if (LThread::GetCurrentThread()->mEnvOwner != 0 && priority > static_cast<int>(kPeerEvalPriority))
    priority = static_cast<int>(kPeerEvalPriority);
  create_task(&thread_op_task, record, priority, "Thread_op_task");
  while ((record->flags & kChildStarted) == 0) i_sleep_task(record, nullptr);
  record->flags |= kStartSeen;
  wakeup_task(record);
  return scope.keep(delayed);
}

// (DelayAppend value): delivers a partial result of the running Thread
// body; a list gets a fresh delayed tail that the next delivery fills.
QN_NATIVE(qn_DearyAppend) {
  GcScope scope("DelayAppend");
  thread_record* record = record_of_child(get_tid());
  if (record == nullptr || record->slot == nullptr)
    return error_msg_at(form, kErrNotInThread, "DelayAppend", "this command cannot use in this thread");
  qn_sexp* value = item(form, 1);
  d_sexp* next = nullptr;
  qn_sexp* delivered = value;
  if (get_type(value) == SEXP_PAIR) {
    qn_sexp* tail = new_d_sexp(&next);
    qn_sexp* reversed = reverse(value);
    delivered = tail;
    for (qn_sexp* cell = reversed; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr)
      delivered = cons(as_pair(cell)->car, delivered);
  }
  set_d_sexp(record->slot, delivered);
  if (next != nullptr) {
    record->slot = next;
    gc_set(next, &gc_d_sexp);
  }
  record->flags |= kAppended;
  return nullptr;
}

int kill_thread(qn_sexp* value) {
  int cancelled = 0;
  if (value != nullptr) {
    d_sexp* slot = search_d_sexp(value);
    if (slot == nullptr) return 0;
    for (thread_record* r = g_threads; r != nullptr; r = r->next) {
      if (r->slot == slot && r->child_iid > 0) {
        send_cancel(static_cast<std::uint32_t>(r->child_iid));
        return 1;
      }
    }
    return 0;
  }
  TID self = get_tid();
  for (thread_record* r = g_threads; r != nullptr; r = r->next) {
    if (r->parent == self && r->child_iid > 0) {
      send_cancel(static_cast<std::uint32_t>(r->child_iid));
      ++cancelled;
    }
  }
  return cancelled;
}

// (KillThread) or (KillThread value): cancels the thread whose delayed
// value is found in the value, or every thread the caller started.
QN_NATIVE(qn_KillThread) {
  kill_thread(item(form, 1) != nullptr || list_length(form) > 1 ? item(form, 1) : nullptr);
  return nullptr;
}

// (qv-cpu): ((fd N)), the files the stream layer holds open.
QN_NATIVE(qv_cpu) {
  int limit = 0;
  int open = s_check_resource2(&limit);
  return list(List(n_get_symbol("fd"), get_integer(open, nullptr), kListEnd));
}

void init_Thread(qnisp_env* env) {
  register_native(env, "Thread", &qn_Thread, 0, nullptr, 1, 255);
  register_native(env, "DelayAppend", &qn_DearyAppend, 1, nullptr, 2, 2);
  register_native(env, "KillThread", &qn_KillThread, 1, nullptr, 1, 2);
  init_qv_cpu(env);
}

void init_qv_cpu(qnisp_env* env) { register_native(env, "qv-cpu", &qv_cpu, 1, nullptr, 1, 1); }
