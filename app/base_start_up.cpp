#include "app/base_start_up.h"

#include "host/stream.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/fields/byte_order.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"
#include "runtime/queues/msequence.h"
#include "runtime/net/netutils.h"
#include "runtime/net/resolver.h"
#include "runtime/scheduler/task.h"
#include "runtime/style/style.h"
#include "runtime/queues/tick.h"

void base_start_up() {
  // First of all: the byte order decides how every record read from a
  // file or the wire is brought into host order.
  check_endian();
  init_task();
  init_msequence();
  init_tick();
  init_d_alloc();  // stops the program if anything was allocated through it before
  init_longchar();
  init_wct();  // the writing styles' shared tables and their tick
  init_stream();
  init_utils();  // with the connection blacklist
  init_netutils();
  init_resolve();
}
