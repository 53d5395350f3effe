// The interpreters' part of a collection: their FIFO values, environments,
// reader contexts and permission names, the queries tasks wait on, the
// delay queue, and afterwards the dropping of queries nobody refers to.
#include "host/interp/interp_internal.h"
#include "host/interp/peer/peer_env.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/heap/heap.h"

namespace {

void mark_one(qn_interpreter* qni, void*) {
  for (fifo_node* n = qni->fifo_head; n != nullptr; n = n->next) gc_qz_sexp(n->value);
  if (qni->env != nullptr) gc_qzlisp_env(qni->env);
  if (qni->peer_table != nullptr) gc_qzlisp_env(qni->peer_table);
  if (qni->reader_context != nullptr) gc_mark_reader_context(qni->reader_context);
  for (permission_group* g = qni->permission_head; g != nullptr; g = g->next) gc_qz_sexp(g->names);
  // Queries somebody waits for survive; the result queue only refers to
  // its queries weakly.
  for (remote_delay* q = qni->waiting_list; q != nullptr; q = q->next_waiting) gc_remote_delay(q);
}

void drop_unreferenced(qn_interpreter* qni, void*) {
  for (remote_delay** p = &qni->result_queue; *p != nullptr;) {
    remote_delay* q = *p;
    if (!mem_is_marked(q)) {
      *p = q->next_result;
      q->in_result_queue = false;
    } else {
      p = &q->next_result;
    }
  }
}

}  // namespace

void gc_interpreter() {
  for_each_interpreter(&mark_one, nullptr);
  gc_delay_que();
  gc_peer_env();
}

void sp_gc_interpreter() { for_each_interpreter(&drop_unreferenced, nullptr); }
