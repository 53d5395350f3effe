/*
 * Carries remote requests through two queues while the caller already holds a delayed value.
 * queue_remote_session fills an rs_request and puts it on rs_que1; rs_task1 sends it and moves the
 * same node to rs_que2, where rs_task2 finishes the reply, resolves the value and frees the node.
 * Both stages key their work by server. rs_t_count covers a request from before its first insert
 * until after its value is set, which is what wait_rs_queue relies on.
 */
#include "builtins/session/remote_session_queue.h"

#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "host/interp/remote.h"
#include "lang/builtin/support.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/queue.h"
#include "runtime/queues/server_key.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/url/url.h"

namespace {

struct rs_request {
  queue_node node;  // first: the queue's header
  qnisp_env* env;
  int session;
  l_char* agent;
  l_char* user;
  l_char* command;
  url_t url;
  qn_sexp* body;
  qn_sexp* where;
  qn_sexp* reply;
  d_sexp* result;
  l_char* key;
};

SYS_QUEUE rs_que1{};
SYS_QUEUE rs_que2{};
int rs_t_count = 0;

rs_request* request_of(queue_node* node) { return reinterpret_cast<rs_request*>(node); }

// Marks the values of a request that waits in a queue, where the node may hold the only reference
// to them.
void gc_rs_que(queue_node* node) {
  rs_request* r = request_of(node);
  gc_qz_sexp(r->body);
  gc_d_sexp(r->result);
  gc_qz_sexp(r->reply);
  if (r->env != nullptr) gc_qzlisp_env(r->env);
  gc_qz_sexp(r->where);
}

// A worker that takes the request keeps its values in its check point.
void gc_get_rs_que(queue_node* node) {
  rs_request* r = request_of(node);
  gc_set_nl(r->body, &gc_qz_sexp);
  gc_set_nl(r->result, &gc_d_sexp);
  gc_set_nl(r->reply, &gc_qz_sexp);
  if (r->env != nullptr) gc_set_nl(r->env, &gc_qzlisp_env);
  gc_set_nl(r->where, &gc_qz_sexp);
}

l_char* copy_or_null(const l_char* text) { return text != nullptr ? ll_copy_str(text) : nullptr; }

// Releases only what the request owns, its texts, url and node; the environment and values are
// left to the collector. The node goes last because the others are read from it.
void free_request(rs_request* r) {
  for (l_char* text : {r->agent, r->user, r->command, r->key})
    if (text != nullptr) d_f_ree(text);
  free_url(&r->url);
  d_f_ree(r);
}

void rs_count(int change) {
  rs_t_count += change;
  wakeup_task(&rs_t_count);
}

// Stage one: sends the key's requests one at a time.
void rs_task1(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  open_self_interpreter(Env0);
  for (;;) {
    GcScope scope("rs_task1");
    queue_node* node = delete_queue(queue, sq_key_cond, key, 0);
    if (node == nullptr) break;
    rs_request* r = request_of(node);
    qnp_request request;
    request.env = r->env;
    request.url = &r->url;
    request.agent = r->agent;
    request.user = r->user;
    request.method = r->command;
    request.forms = r->body;
    request.where = r->where;
    // A failed request comes back as an error value and travels on like any reply, so the delayed
    // value still resolves.
    r->reply = remote_session(r->session, request);
    r->node.key = r->key;
    // From this insert on the node belongs to stage two, which frees it, so r must not be used
    // afterwards.
    insert_queue(&rs_que2, &r->node, kInsertAlways);
  }
  release_qkey(queue, key);
  d_f_ree(key);
  close_self_interpreter();
}

// Stage two: reads each reply to its end, then resolves its value.
void rs_task2(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  open_self_interpreter(Env0);
  for (;;) {
    GcScope scope("rs_task2");
    queue_node* node = delete_queue(queue, sq_key_cond, key, 0);
    if (node == nullptr) break;
    rs_request* r = request_of(node);
    qn_sexp* reply = r->reply;
    get_type(reply);
    // The body is empty because the walk itself does the work, going cell by cell until something
    // other than a pair ends the reply.
    for (qn_sexp* cell = reply; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    }
    set_d_sexp(r->result, reply);
    free_request(r);
    // The count drops only after the value is set, so a waiter that sees 0 finds every result
    // resolved.
    rs_count(-1);
  }
  release_qkey(queue, key);
  d_f_ree(key);
  close_self_interpreter();
}

void init_queues() {
  // A key_func that is already set marks the queues as ready, which makes repeated calls harmless.
  if (rs_que1.key_func != nullptr) return;
  if (queue_lock == nullptr) init_queue();
  for (SYS_QUEUE* q : {&rs_que1, &rs_que2}) {
    q->flags = kQueueLifo;
    q->mark = &gc_rs_que;
    q->delete_hook = &gc_get_rs_que;
    q->key_task_priority = 2;
  }
  rs_que1.key_func = &rs_task1;
  rs_que2.key_func = &rs_task2;
  setup_queue(&rs_que1);
  setup_queue(&rs_que2);
}

}  // namespace

qn_sexp* queue_remote_session(qnisp_env* env, int session, const url_t* url, const l_char* agent,
                              const l_char* user, const l_char* command, qn_sexp* body, qn_sexp* where) {
  init_queues();
  GcScope scope("RemoteSession");
  d_sexp* result = nullptr;
  qn_sexp* delayed = new_d_sexp(&result);
  auto* r = request_of(new_queue_node(sizeof(rs_request)));
  r->env = env;
  r->session = session;
  r->agent = copy_or_null(agent);
  r->user = copy_or_null(user);
  r->command = copy_or_null(command);
  copy_url(&r->url, url);
  r->body = body;
  r->where = where;
  r->result = result;
  r->key = get_server_key(&r->url, nullptr);
  r->node.key = r->key;
  // Counting comes before the insert, so a worker cannot finish the request and count it down
  // first.
  rs_count(1);
  insert_queue(&rs_que1, &r->node, kInsertAlways);
  return scope.keep(delayed);
}

int remote_session_requests_pending() { return rs_t_count; }

// The count is tested again after each wake, since rs_count also wakes sleepers when a request is
// added.
void wait_rs_queue() {
  while (rs_t_count > 0) i_sleep_task(&rs_t_count, nullptr);
}
