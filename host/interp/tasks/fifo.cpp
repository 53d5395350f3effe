// The FIFO between an interpreter's reader and its evaluator.
#include "host/interp/interp_internal.h"
#include "lang/heap/gc.h"
#include "runtime/scheduler/sleep_wake.h"

// Hands requests to the evaluator in the order they were read, through a linked list and a sleep
// on fifo_channel. put_qn_fifo appends and wakes; get_qn_fifo takes the head, or sleeps while the
// list is empty and the interpreter runs. An empty list has both head and tail null, and
// put_qn_fifo relies on that to choose where to link.
void put_qn_fifo(qn_interpreter* qni, qn_sexp* value) {
  if (qni->state != kStateRunning) return;
  auto* node = new fifo_node{nullptr, value};
  if (qni->fifo_tail == nullptr)
    qni->fifo_head = node;
  else
    qni->fifo_tail->next = node;
  qni->fifo_tail = node;
  ++qni->fifo_count;
  wakeup_task(fifo_channel(qni));
}

qn_sexp* get_qn_fifo(qn_interpreter* qni, bool no_wait) {
  for (;;) {
    // Requests read before the peer closed its side are still served; a
    // close request drops them.
    if ((qni->flags & kFlagStop) != 0 || qni->state == kStateClosed) return nullptr;
    if (fifo_node* node = qni->fifo_head) {
      qni->fifo_head = node->next;
      // Otherwise the next put_qn_fifo would append to the node deleted below.
      if (qni->fifo_head == nullptr) qni->fifo_tail = nullptr;
      --qni->fifo_count;
      qn_sexp* value = node->value;
      // The node held the value until now, so it is registered with the collector before the node
      // goes.
      gc_set(value, &gc_qz_sexp);
      delete node;
      return value;
    }
    // Once the state is no longer running, put_qn_fifo drops new values, so sleeping on an empty
    // list would be pointless.
    if (no_wait || qni->state != kStateRunning) return nullptr;
    i_sleep_task(fifo_channel(qni), nullptr);
  }
}

int check_fifo(qn_interpreter* qni) { return qni->fifo_head != nullptr ? 1 : 0; }

// Only wakes the sleeper; get_qn_fifo then tests the flags and state again.
void interrupt_fifo(qn_interpreter* qni) { wakeup_task(fifo_channel(qni)); }

void close_fifo(qn_interpreter* qni) {
  while (fifo_node* node = qni->fifo_head) {
    qni->fifo_head = node->next;
    delete node;
  }
  qni->fifo_tail = nullptr;
  qni->fifo_count = 0;
}
