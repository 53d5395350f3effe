// Remote queries: writing a request to a connected interpreter, matching
// the peer's Result lines to the requests by the output lines each one
// occupied, and waiting for the answer (serving the peer's own requests
// meanwhile).
#include "host/interp/delay_notify.h"
#include "host/interp/interp_internal.h"
#include "host/interp/clock.h"
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/heap/heap.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/sleep_wake.h"

#include <vector>

namespace {

// Sends a request over an interpreter's output stream and returns a delay value that resolves once
// the matching answer is in. _remote_query notes the output lines of the request and lists the
// query in the target's result_queue; return_result finds it there by line number, stores the
// answer and wakes the waiting tasks. Forcing the delay runs remote_delay_func, which sleeps in
// wait_result until there is an answer, a stop or a cancel. flush_result_queue resolves what is
// still listed with a stream error. A query holds its caller and target by id, because either may
// be closed while it waits.
qn_sexp* remote_error(const qn_sexp* where, std::uint32_t code, qn_sexp* detail) {
  return error_at(where, code, "Remote", detail);
}

qn_sexp* text_detail(const char* text) { return list(n_get_string(text)); }

qn_sexp* remote_delay_func(qn_sexp* delay);

// Builds the record behind the delay value; produce, mark and check are its hooks. The text is
// copied because a caller such as local_query passes a buffer that ends with its call. The form's
// line also becomes request_line, which local_eval uses as the current line of a call-back.
remote_delay* new_query(qnisp_env* env, const l_char* text, qn_sexp* form) {
  auto* q = static_cast<remote_delay*>(mmalloc(sizeof(remote_delay), &gc_remote_delay));
  q->produce = &remote_delay_func;
  q->mark = &gc_remote_delay;
  q->check = &check_remote_delay;
  q->request_form = form;
  q->request_text = text != nullptr ? ll_copy_mstr(text) : nullptr;
  q->env = env;
  if (form != nullptr) {
    q->error_source = form->source;
    q->error_line = form->line;
  }
  q->request_line = q->error_line;
  return q;
}

// Calling it twice does no harm, as the flag is cleared the first time. With a null target it
// changes nothing, not even the flag, so delete_result_queue clears that itself.
void unlink_result(qn_interpreter* target, remote_delay* q) {
  if (!q->in_result_queue || target == nullptr) return;
  // Walking the links rather than the nodes lets the head and a later entry be removed by the same
  // assignment.
  for (remote_delay** p = &target->result_queue; *p != nullptr; p = &(*p)->next_result) {
    if (*p == q) {
      *p = q->next_result;
      break;
    }
  }
  q->in_result_queue = false;
  q->next_result = nullptr;
}

void unlink_waiting(qn_interpreter* caller, remote_delay* q) {
  if (!q->in_waiting_list || caller == nullptr) return;
  for (remote_delay** p = &caller->waiting_list; *p != nullptr; p = &(*p)->next_waiting) {
    if (*p == q) {
      *p = q->next_waiting;
      break;
    }
  }
  q->in_waiting_list = false;
  q->next_waiting = nullptr;
}

// wait_result calls this on each pass before it sleeps. Without the flag test a query already at
// the head would be linked to itself, and a walk of the list would not end.
void link_waiting(qn_interpreter* caller, remote_delay* q) {
  if (caller == nullptr || q->in_waiting_list) return;
  q->next_waiting = caller->waiting_list;
  caller->waiting_list = q;
  q->in_waiting_list = true;
}

const l_char* text_or_empty(const l_char* text) {
  static const l_char empty[1] = {0};
  return text != nullptr ? text : empty;
}

// The peer's error, re-made at the local request: its code, the site
// "remote call", and the detail (site file line function detail).
qn_sexp* peer_error(remote_delay* q, qn_sexp* error) {
  qn_error* e = as_error(error);
  qn_sexp* detail = List(get_string(text_or_empty(e->site)), get_string(text_or_empty(e->file)),
                         get_integer(e->error_line, nullptr), get_string(text_or_empty(e->function_name)), e->detail,
                         kListEnd);
  return get_error(q->error_source, q->error_line, e->code, to_l_string(std_cm, "remote call"), detail);
}

// Waits for the answer of the query behind `delay`, on the task that
// evaluates the delay value.
qn_sexp* wait_result(remote_delay* q) {
  // The caller is looked up afresh on each pass, since it may have been closed during the sleep.
  for (;;) {
    qn_interpreter* caller = search_qni_id(q->caller);
    bool stopping = caller != nullptr && (caller->flags & kFlagStop) != 0;
    bool cancelled = caller != nullptr && (caller->flags & kFlagCancel) != 0;
    // The conditions are tested again after every wakeup, so a wakeup without a cause only leads
    // back to sleep.
    if ((q->flags & (kQueryRelay | kQueryResult)) == 0 && !stopping && !cancelled) {
      // The query must be listed before the sleep, because cancel_waited_queries finds the tasks
      // to wake through this list.
      link_waiting(caller, q);
      i_sleep_task(q, nullptr);
      continue;
    }
    unlink_waiting(caller, q);
    // A stop or cancel wins over an answer that is already there, and stop wins over cancel. Once
    // the query is off the target's queue, a late answer matches nothing and return_result gives
    // -1.
    if (stopping || cancelled) {
      delete_result_queue(search_qni_id(q->target), q);
      return get_error(q->error_source, q->error_line, stopping ? kErrBreakStop : kErrCancelStop,
                       to_l_string(std_cm, stopping ? "break" : "cancel"), nullptr);
    }
    if ((q->flags & kQueryResult) != 0) {
      delete_result_queue(search_qni_id(q->target), q);
      // The stored answer has the form (Result number value), so element 2 is the value;
      // return_result has checked that there are at least three elements.
      qn_sexp* value = get_el(q->result, 2);
      if (raw_type(value) == SEXP_ERROR) return peer_error(q, value);
      gc_set(value, &gc_qz_sexp);
      return value;
    }
    // Requests arrived while this task waits: when the task belongs to
    // the interpreter the requests came in on, it serves them here.
    q->flags &= ~kQueryRelay;
    qn_interpreter* target = search_qni_id(q->target);
    // Caller and target are the same when a call-back goes to the peer whose request is being
    // evaluated. The evaluator itself may then be the task waiting here, and requests the peer
    // sends before it answers would stay in the FIFO. With no_wait set, relay_loop returns once
    // the FIFO is empty.
    if (caller != nullptr && target != nullptr && caller == target) {
      while (check_fifo(target) != 0 && search_qni_id(q->target) == target) relay_loop(target, true);
    }
  }
}

qn_sexp* remote_delay_func(qn_sexp* delay) {
  GcScope scope("remote_delay_func");
  auto* q = static_cast<remote_delay*>(as_delay(delay)->from.record);
  gc_set(q, &gc_remote_delay);
  qn_sexp* answer = wait_result(q);
  // The answer is written over the delay value itself, so others holding the same delay see the
  // result without waiting again.
  over_write_sexp(delay, answer);
  return delay;
}

}  // namespace

// Orders line numbers that may wrap past the 32-bit limit, given that the two lie within 2^30 of
// each other. Near zero the signed order is right: -1 comes before 0. Farther out the unsigned
// order is used: 2147483647 comes before -2147483648, the number that follows it on a wrap. Only a
// decides which order applies.
int cmp_line(std::int32_t a, std::int32_t b) {
  constexpr std::int32_t kLow = -(1 << 30);
  constexpr std::int32_t kHigh = (1 << 30) - 1;
  if (a >= kLow && a <= kHigh) return a < b ? -1 : a > b ? 1 : 0;
  auto ua = static_cast<std::uint32_t>(a);
  auto ub = static_cast<std::uint32_t>(b);
  return ua < ub ? -1 : ua > ub ? 1 : 0;
}

// The produce pointer identifies the record's type, which is what makes the downcast valid; other
// values give null.
remote_delay* remote_delay_of(qn_sexp* value) {
  if (raw_type(value) != SEXP_DELAY || as_delay(value)->kind != kDelayFunction) return nullptr;
  delay_func* record = as_delay(value)->from.record;
  return record != nullptr && record->produce == &remote_delay_func ? static_cast<remote_delay*>(record) : nullptr;
}

// Returns 2 when forcing the value would not wait, because the answer is stored or the caller is
// being stopped or cancelled, and 1 while it would. The delay queue skips items with status 1. A
// channel given here is remembered and woken when the answer comes; a null one leaves the earlier
// channel in place.
int check_remote_delay(delay_func* record, void* channel) {
  auto* q = static_cast<remote_delay*>(record);
  if (channel != nullptr) q->checker_channel = channel;
  if ((q->flags & kQueryResult) != 0) return 2;
  if (qn_interpreter* caller = search_qni_id(q->caller))
    if ((caller->flags & (kFlagStop | kFlagCancel)) != 0) return 2;
  return 1;
}

qn_sexp* remote_query(std::uint32_t target_id, qnisp_env* env, const l_char* text, qn_sexp* form) {
  qn_interpreter* target = search_qni_id(target_id);
  if (target == nullptr) return remote_error(form, kErrInvalidIid, text_detail("invalid iid 1"));
  if (target->state != kStateRunning) return remote_error(form, kErrInvalidIid, text_detail("invalid iid 2"));
  // Null here is neither an error value nor a delay, so callers must be ready for it.
  // _remote_query does not test the mode, and local_query calls it directly.
  if (target->task_mode != kTaskModeTwo) return nullptr;
  return _remote_query(target, env, text, form);
}

qn_sexp* _remote_query(qn_interpreter* target, qnisp_env* env, const l_char* text, qn_sexp* form) {
  if (text == nullptr && form == nullptr) return nullptr;
  GcScope scope("_remote_query");
  qn_interpreter* caller = get_my_qni();
  if (caller == nullptr) return remote_error(form, kErrStreamAccess, n_get_string("no interpreter of the caller"));
  remote_delay* q = new_query(env, text, form);
  std::uint32_t target_id = target->id;
  q->caller = caller->id;
  q->target = target_id;
  if (target->state != kStateRunning) return remote_error(form, kErrStreamAccess, n_get_string("invalid id"));
  // The lock keeps other requests from writing in between, so the lines counted from start_line on
  // belong to this request alone.
  lock_qni_out(target);
  // Waiting for the lock may let other tasks run, so the target is looked up again before its
  // fields are read. The lock is released only if the record still exists.
  if (search_qni_id(target_id) != target || target->state != kStateRunning) {
    if (search_qni_id(target_id) == target) unlock_qni_out(target);
    return remote_error(form, kErrStreamAccess, n_get_string("invalid id"));
  }
  stream* out = target->output;
  if (out == nullptr) {
    unlock_qni_out(target);
    return remote_error(form, kErrStreamAccess, n_get_string("output stream error"));
  }
  int error = 0;
  q->start_line = s_get_cr(out);
  // Listed before the request is written: writing may switch tasks, and
  // a peer that has read the whole form may answer it before the write
  // returns. Until its last line is known the query owns its first, the
  // line its answer names.
  q->end_line = static_cast<std::int32_t>(static_cast<std::uint32_t>(q->start_line) + 1);
  // A first query waiting on the connection starts its stall clock.
  if (target->result_queue == nullptr) target->reply_wait_since = get_qntime_mono();
  q->next_result = target->result_queue;
  target->result_queue = q;
  q->in_result_queue = true;
  if ((target->flags & kFlagAnnounceCodeSet) != 0) {
    // Written without a newline, the announcement shares the request's first line and does not
    // shift the numbers the peer will answer with.
    if (code_manager* cm = s_get_cm(out)) e_printf(out, &error, "&cx%x;", static_cast<unsigned>(cm->lccode));
    target->flags &= ~kFlagAnnounceCodeSet;
  }
  if (text != nullptr) {
    e_printf(out, &error, "%ls\n", text);
  } else {
    e_print_sexp(out, &error, form, target->print_flags & ~kPrintFlagMaskedInReplies);
    e_printf(out, &error, "\n");
  }
  // An answer that came meanwhile has taken the query off the list.
  if (q->in_result_queue) q->end_line = s_get_cr(out);
  if (s_flush(out) != 0 && error == 0) error = 32;
  unlock_qni_out(target);
  const bool target_alive = search_qni_id(target_id) == target;
  // A failed request gives its caller an error at once, so it must not stay listed for a later
  // answer. If the target is gone, its list is not touched.
  if (error != 0 || !target_alive) unlink_result(target_alive ? target : nullptr, q);
  if (error != 0) {
    // Another task may have replaced or closed the stream during the write. It is closed here only
    // while still installed, and both fields are cleared first so that nobody picks up a closed
    // stream.
    if (target_alive && target->output == out) {
      target->output = nullptr;
      if (target->error == out) target->error = nullptr;
      s_close(out);
    }
    qn_sexp* request = text != nullptr ? get_string(text) : form;
    return remote_error(form, kErrStreamAccess, List(n_get_string("output stream error(last)"), request, kListEnd));
  }
  if (!target_alive) return remote_error(form, kErrStreamAccess, n_get_string("invalid id"));
  wakeup_task(idle_channel(target));
  // The caller's waiting list takes the query only while a task waits on
  // it: a query sent and never evaluated is then dropped by the collector
  // once nobody holds it, instead of staying listed for the caller's life.
  return scope.keep(init_delay_func(q));
}

// Takes an answer (Result number value) and returns 0 if a listed query owns that line. A form
// with fewer than three elements, a number that is not an integer, or a line no query covers gives
// -1 and changes nothing.
int return_result(qn_interpreter* target, qn_sexp* form) {
  if (list_length(form) < 3) return -1;
  qn_sexp* number = get_el(form, 1);
  if (raw_type(number) != SEXP_INTEGER) return -1;
  auto n = static_cast<std::int32_t>(as_integer(number)->value);
  for (remote_delay* q = target->result_queue; q != nullptr; q = q->next_result) {
    if (cmp_line(q->start_line, n) <= 0 && cmp_line(q->end_line, n) > 0) {
      // The result and its flag are set before any wakeup, since a woken task tests the flag and
      // then reads the result.
      q->result = form;
      q->flags |= kQueryResult;
      unlink_result(target, q);
      // Three kinds of waiters are told: whoever left a channel with check_remote_delay, the task
      // asleep in wait_result, and the delay queue, which scans its items again.
      if (q->checker_channel != nullptr) wakeup_task(q->checker_channel);
      wakeup_task(q);
      notify_delay_queue();
      return 0;
    }
  }
  return -1;
}

// The flag is cleared even when the target is gone and unlink_result returns early. Tasks sleeping
// on the address of result_queue are woken once the list is empty.
void delete_result_queue(qn_interpreter* target, remote_delay* q) {
  unlink_result(target, q);
  q->in_result_queue = false;
  if (target != nullptr && target->result_queue == nullptr) wakeup_task(&target->result_queue);
}

void delete_result_list(remote_delay* q) {
  unlink_waiting(search_qni_id(q->caller), q);
  if (!q->in_waiting_list) {
    // The caller's list may already be gone with its record.
  }
  q->in_waiting_list = false;
}

void flush_result_queue(qn_interpreter* qni) {
  GcScope scope("flush_result_queue");
  while (remote_delay* q = qni->result_queue) {
    // The query is taken off the list before anything is allocated or woken, so the loop always
    // goes on from a valid head.
    qni->result_queue = q->next_result;
    q->next_result = nullptr;
    q->in_result_queue = false;
    qn_sexp* request = q->request_text != nullptr ? get_string(q->request_text) : q->request_form;
    qn_sexp* detail = list(request);
    // Details are put in front one by one, so the finished list reads stall text, input file,
    // address, host name, request, with unknown parts left out. is_reply_stall_error depends on
    // the stall text coming first.
    if (!qni->host_name.empty()) detail = cons(n_get_string(qni->host_name.c_str()), detail);
    if (qni->peer_address != 0 || qni->ip != 0)
      detail = cons(get_integer(qni->peer_address != 0 ? qni->peer_address : qni->ip, nullptr), detail);
    if (qni->has_input_file) detail = cons(n_get_string(qni->input_file.c_str()), detail);
    if (qni->reply_stalled) detail = cons(n_get_string(kReplyStalledText), detail);
    qn_sexp* error = get_error(nullptr, q->start_line, kErrStreamAccess, to_l_string(std_cm, "stream error"), detail);
    // The error is dressed as a peer's answer, so wait_result needs no separate path: it finds the
    // error as element 2 and passes it through peer_error.
    q->result = List(n_get_symbol("Result"), get_integer(0, nullptr), error, kListEnd);
    q->flags |= kQueryResult;
    if (q->checker_channel != nullptr) wakeup_task(q->checker_channel);
    wakeup_task(q);
  }
  notify_delay_queue();
  wakeup_task(&qni->result_queue);
}

bool is_reply_stall_error(qn_sexp* value) {
  if (raw_type(value) != SEXP_ERROR || as_error(value)->code != kErrStreamAccess) return false;
  // As the answer of a query the error arrives wrapped: its fields, then
  // the original detail last. A few levels are looked through.
  qn_sexp* detail = as_error(value)->detail;
  // Each level tests the first element, then steps into the last. For an error wrapped once by
  // peer_error, the first level starts with the site and fails, and its last element is the
  // original detail, which starts with the stall text.
  for (int depth = 0; depth < 4 && raw_type(detail) == SEXP_PAIR; ++depth) {
    qn_sexp* head = as_pair(detail)->car;
    if (raw_type(head) == SEXP_STRING) {
      const l_char* text = as_string(head)->text;
      const char* expected = kReplyStalledText;
      for (; *expected != 0 && *text == static_cast<unsigned char>(*expected); ++expected, ++text) {
      }
      // Both strings must end together, so a text that merely begins with the expected one does
      // not match.
      if (*expected == 0 && *text == 0) return true;
    }
    qn_sexp* last = detail;
    while (raw_type(as_pair(last)->cdr) == SEXP_PAIR) last = as_pair(last)->cdr;
    detail = as_pair(last)->car;
  }
  return false;
}

void cancel_waited_queries(qn_interpreter* qni) {
  // Writing may switch tasks, and the list may change meanwhile.
  std::vector<remote_delay*> waited;
  // The queries are copied first because a woken wait_result unlinks its query, which would cut
  // short a walk along next_waiting.
  for (remote_delay* q = qni->waiting_list; q != nullptr; q = q->next_waiting) waited.push_back(q);
  for (remote_delay* q : waited) {
    qn_interpreter* target = search_qni_id(q->target);
    if (target != nullptr && target->output != nullptr && target->state == kStateRunning) {
      stream* out = target->output;
      int error = 0;
      lock_qni_out(target);
      e_printf(out, &error, "<Cancel/>\n");
      if (s_flush(out) != 0) error = 32;
      unlock_qni_out(target);
      if (error != 0 && search_qni_id(q->target) == target) close_stream_of(target, out);
    }
    // The task is woken even if nothing could be sent. The wakeup alone does not end the wait:
    // wait_result goes back to sleep unless the caller's stop or cancel flag is set or an answer
    // has come.
    wakeup_task(q);
  }
}

// A record for which mem_mark returns false is not walked further. The two list links are not
// followed, so marking one query does not keep its neighbours alive.
void gc_remote_delay(void* record) {
  if (record == nullptr || !mem_mark(record)) return;
  auto* q = static_cast<remote_delay*>(record);
  gc_qz_sexp(q->result);
  gc_qz_sexp(q->request_form);
  if (q->request_text != nullptr) gc_text(q->request_text);
  if (q->error_source != nullptr) gc_mark_reader_context(q->error_source);
  if (q->env != nullptr) gc_qzlisp_env(q->env);
  gc_qz_sexp(q->extra);
}
