// The delayed answer of a request's last form. It keeps what sending the
// request again needs; evaluating it waits for the answer and, when the
// connection broke meanwhile, sends the request again while the budget
// lasts. The session counts its pending answers: a session closed while
// some are pending closes when the last is taken or dropped.
#include "host/session/session_state.h"

#include "host/interp/interp.h"
#include "host/interp/remote.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "runtime/queues/tick.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct session_delay : delay_func {
  qn_sexp* query;  // the last form's query (a delay value, or its answer)
  qnisp_env* env;
  int session_id;
  qn_sexp* url_text;  // strings, or null
  qn_sexp* agent;
  qn_sexp* user;
  qn_sexp* method;
  qn_sexp* last_cell;  // the list cell of the last form
  qn_sexp* where;
  int argument;
  int budget;
  bool aborted;
  bool counted;  // still counted among the session's pending answers
};

// Answers not yet taken, referred to weakly: the collector's finaliser
// step uncounts those it found unreferenced.
std::vector<session_delay*>& pending_answers() {
  static std::vector<session_delay*> list;
  return list;
}

gc_hook g_previous_finaliser = nullptr;
gc_hook g_previous_root = nullptr;

void mark_session_delay(void* block) {
  if (block == nullptr || !mem_mark(block)) return;
  auto* d = static_cast<session_delay*>(block);
  gc_qz_sexp(d->query);
  if (d->env != nullptr) gc_qzlisp_env(d->env);
  gc_qz_sexp(d->url_text);
  gc_qz_sexp(d->agent);
  gc_qz_sexp(d->user);
  gc_qz_sexp(d->method);
  gc_qz_sexp(d->last_cell);
  gc_qz_sexp(d->where);
}

void close_later(std::intptr_t id) { close_if_done(find_session(static_cast<int>(id))); }

void uncount(session_delay* d, bool now) {
  if (!d->counted) return;
  d->counted = false;
  auto& list = pending_answers();
  list.erase(std::remove(list.begin(), list.end(), d), list.end());
  con_session* session = find_session(d->session_id);
  if (session == nullptr) return;
  session->pending -= 1;
  if (now)
    close_if_done(session);
  else if ((session->flags & kSessionCloseRequested) != 0 && session->pending <= 0)
    new_tick(&close_later, 0, d->session_id);
}

void drop_unreferenced_answers() {
  if (g_previous_finaliser != nullptr) g_previous_finaliser();
  std::vector<session_delay*> dropped;
  for (session_delay* d : pending_answers())
    if (!mem_is_marked(d)) dropped.push_back(d);
  for (session_delay* d : dropped) uncount(d, false);
}

void mark_sessions() {
  if (g_previous_root != nullptr) g_previous_root();
  gc_session_forms();
}

const l_char* text_or_null(qn_sexp* value) { return raw_type(value) == SEXP_STRING ? as_string(value)->text : nullptr; }

// The answer the query has already, without waiting; null while none.
qn_sexp* answer_so_far(qn_sexp* query, bool* ready) {
  *ready = true;
  if (raw_type(query) != SEXP_DELAY) return query;
  remote_delay* q = remote_delay_of(query);
  if (q == nullptr || (q->flags & kQueryResult) == 0) {
    *ready = false;
    return nullptr;
  }
  return get_el(q->result, 2);
}

qn_sexp* remote_session_delay(qn_sexp* delay) {
  GcScope scope("remote_session_delay");
  auto* d = static_cast<session_delay*>(as_delay(delay)->from.record);
  gc_set(d, &mark_session_delay);
  qn_sexp* answer = force(d->query);
  while (d->budget > 0 && connection_lost(answer)) {
    if (d->aborted) {
      std::fputs("SESSION-1\n", stderr);
      break;
    }
    url_t url{};
    if (const l_char* text = text_or_null(d->url_text)) get_url2(&url, text);
    qnp_request request;
    request.env = d->env;
    request.url = &url;
    request.agent = text_or_null(d->agent);
    request.user = text_or_null(d->user);
    request.method = text_or_null(d->method);
    request.forms = d->last_cell;
    request.where = d->where;
    request.retry = d->budget;
    qn_sexp* again = run_request(d->session_id, request, true, d->argument);
    free_url(&url);
    d->budget -= 1;
    answer = force(again);
    gc_set(answer, &gc_qz_sexp);
  }
  uncount(d, true);
  d->query = answer;
  over_write_sexp(delay, answer);
  return delay;
}

int check_remote_session_delay(delay_func* record, void* channel) {
  auto* d = static_cast<session_delay*>(record);
  bool ready = false;
  qn_sexp* answer = answer_so_far(d->query, &ready);
  if (!ready) return raw_type(d->query) == SEXP_DELAY ? check_delay(d->query, channel) : 1;
  // A broken connection is mended by evaluating the answer, which sends
  // again: whoever checks must evaluate to learn the outcome (5, as a
  // value without a check).
  if (connection_lost(answer) && d->budget > 0 && !d->aborted) return 5;
  return 2;
}

session_delay* session_delay_of(qn_sexp* value) {
  if (raw_type(value) != SEXP_DELAY || as_delay(value)->kind != kDelayFunction) return nullptr;
  delay_func* record = as_delay(value)->from.record;
  return record != nullptr && record->produce == &remote_session_delay ? static_cast<session_delay*>(record) : nullptr;
}

qn_sexp* optional_string(const l_char* text) { return text != nullptr ? get_string(text) : nullptr; }

}  // namespace

void install_session_gc_hooks() {
  // Chained in front of the interpreters' own hooks, and chained again
  // whenever the interpreters set theirs afresh after this was first done
  // (their start-up may come after the builtins'): called before any
  // session value is kept.
  if (gc_get_root(gc_root::interpreters) != &mark_sessions) {
    g_previous_root = gc_get_root(gc_root::interpreters);
    gc_set_root(gc_root::interpreters, &mark_sessions);
  }
  if (gc_get_finaliser(gc_finaliser::interpreters) != &drop_unreferenced_answers) {
    g_previous_finaliser = gc_get_finaliser(gc_finaliser::interpreters);
    gc_set_finaliser(gc_finaliser::interpreters, &drop_unreferenced_answers);
  }
}

qn_sexp* new_session_delay(qn_sexp* query, con_session* session, const qnp_request& request, qn_sexp* last_cell,
                           int argument, int budget) {
  install_session_gc_hooks();
  GcScope scope("new_session_delay");
  auto* d = static_cast<session_delay*>(mmalloc(sizeof(session_delay), &mark_session_delay));
  d->produce = &remote_session_delay;
  d->mark = &mark_session_delay;
  d->check = &check_remote_session_delay;
  d->query = query;
  d->env = request.env;
  d->session_id = session->id;
  l_char* url_text = request.url != nullptr ? get_url_str2(request.url) : nullptr;
  d->url_text = url_text != nullptr ? get_string(url_text) : nullptr;
  d->agent = optional_string(request.agent);
  d->user = optional_string(request.user);
  d->method = optional_string(request.method);
  d->last_cell = last_cell;
  d->where = request.where;
  d->argument = argument;
  d->budget = budget;
  d->counted = true;
  session->pending += 1;
  pending_answers().push_back(d);
  return scope.keep(init_delay_func(d));
}

int aboat_session(qn_sexp* delayed) {
  session_delay* d = session_delay_of(delayed);
  if (d == nullptr) return -1;
  d->aborted = true;
  remote_delay* q = remote_delay_of(d->query);
  if (q == nullptr || q->target == 0) return -1;
  close_interpreter(q->target);
  return 0;
}
