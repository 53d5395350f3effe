/*
 * Calls the initialisers one after another on the caller's thread, task layer first, work queues
 * last.
 */
#include "runtime/start_up.h"

#include "runtime/d_alloc.h"
#include "runtime/lock.h"
#include "runtime/msequence.h"
#include "runtime/queue.h"
#include "runtime/task.h"
#include "runtime/tick.h"

void runtime_start_up() {
  init_task();
  init_msequence();
  init_tick();
  init_d_alloc();
  init_utils();
  init_queue();
}
