// The loader's six queues, the collector's view of their items, the worker
// frame and the default way to the servers.
#include "builtins/session/session_switch.h"
#include "host/startup/globals_dump.h"
#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "lang/values/env.h"
#include "runtime/memory/d_alloc.h"
#include "store/control/rcache_task.h"
#include "viewer/resource/routing/routing.h"
#include "viewer/resource/loader/loader_internal.h"

SYS_QUEUE res_q0;
SYS_QUEUE res_q1;
SYS_QUEUE res_q2;
SYS_QUEUE res_extend;
SYS_QUEUE res_lp1;
SYS_QUEUE res_disposer;

namespace {

int open_worker() {
  open_self_interpreter(Env0);
  return open_session(1);
}

void close_worker(int session) {
  close_session(session);
  close_self_interpreter();
}

qn_sexp* send_batch(int session, const url_t* addressee, qn_sexp* body) {
  qnp_request request;
  request.env = Env0;
  request.url = addressee;
  static const l_char user[] = {'u', 's', 'e', 'r', 0};
  static const l_char method[] = {'G', 'e', 't', 0};
  request.user = user;
  request.method = method;
  request.forms = list(body);
  request.where = body;
  return remote_session(session, request);
}

loader_remote remote_in_use = {open_worker, close_worker, send_batch};

// The three language values of every request of a batch.
void gc_lrw(queue_node* node) {
  for (LOAD_RESOURCE_WORK* r = lrw_of(node); r != nullptr; r = r->batch) {
    gc_qz_sexp(r->meta);
    gc_qz_sexp(r->data);
    gc_qz_sexp(r->reply);
  }
}

// A taken item's values join the taking task's check point.
void gc_lrw_get(queue_node* node) {
  for (LOAD_RESOURCE_WORK* r = lrw_of(node); r != nullptr; r = r->batch) {
    if (r->meta != nullptr) gc_set(r->meta, gc_qz_sexp);
    if (r->data != nullptr) gc_set(r->data, gc_qz_sexp);
    if (r->reply != nullptr) gc_set(r->reply, gc_qz_sexp);
  }
}

void setup(SYS_QUEUE* queue, std::uint32_t order, task_func worker, int key_limit) {
  *queue = SYS_QUEUE{};
  queue->flags = order;
  queue->mark = gc_lrw;
  queue->delete_hook = gc_lrw_get;
  queue->key_func = worker;
  queue->key_task_priority = 2;
  queue->key_limit = key_limit;
  setup_queue(queue);
}

}  // namespace

void set_loader_remote(const loader_remote& remote) { remote_in_use = remote; }
const loader_remote& get_loader_remote() { return remote_in_use; }

// The loader's globals in the globals dump, as debugger expressions. The
// lock line shows the lock itself; first_list is a pointer variable, so
// its line shows the list head (null while nothing is loading).
void resource_global() {
  sg_title("resource");
  sg("SEM", "res_lock", res_lock);
  sg("SYS_QUEUE", "res_q0", &res_q0);
  sg("SYS_QUEUE", "res_q1", &res_q1);
  sg("SYS_QUEUE", "res_q2", &res_q2);
  sg("SYS_QUEUE", "res_extend", &res_extend);
  sg("SYS_QUEUE", "res_lp1", &res_lp1);
  sg("SYS_QUEUE", "res_disposer", &res_disposer);
  sg("LOAD_RESOURCE_WORK*", "first_list", &first_list);
}

void init_load_resource() {
  static bool made = false;
  if (made) return;
  made = true;
  init_res_lock();
  setup(&res_q0, kQueueLifo, _load_resource_task0, 0);
  setup(&res_q1, kQueueLifo, _load_resource_task1, 0);
  setup(&res_q2, kQueueFifo, _load_resource_task2, kLrwPendingBatches);
  setup(&res_extend, kQueueLifo, _lr_extend_task1, 0);
  setup(&res_lp1, kQueueFifo, _lr_extend_task2, 0);
  setup(&res_disposer, kQueueFifo, nullptr, 0);
  create_task(resource_disposer_task, nullptr, 2, "resource_disposer_task");
  set_rcache_writers(routing_cache_invoke, resource_cache_invoke);
  install_routing_resources();
  install_meta_join();
  resource_global();
}

void lrw_worker_frame(SYS_QUEUE* queue, bool (*serve)(SYS_QUEUE* queue, const l_char* key, int session),
                      bool pause_for_collector) {
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  int session = remote_in_use.open != nullptr ? remote_in_use.open() : 0;
  enter_lrw_worker();
  for (;;) {
    GcScope scope("lrw_worker");
    if (pause_for_collector) {
      // The collector keeps res_lock through a collection: wait for it.
      lock_res();
      unlock_res();
    }
    if (!serve(queue, key, session)) break;
  }
  leave_lrw_worker();
  release_qkey(queue, key);
  d_f_ree(key);
  if (remote_in_use.close != nullptr) remote_in_use.close(session);
}
