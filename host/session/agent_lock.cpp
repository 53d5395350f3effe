// The agent lock: senders share an agent's connection as readers, and
// connecting takes it as the one writer, so that a connection is never
// replaced under a sender.
#include "host/session/session_state.h"

#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"

void write_lock_agent(con_agent* agent) {
  while (agent->lock_count != 0) i_sleep_task(agent, nullptr);
  agent->lock_count = -1;
}

void read_lock_agent(con_agent* agent) {
  while (agent->lock_count == -1) i_sleep_task(agent, nullptr);
  agent->lock_count += 1;
}

void write_unlock_agent(con_agent* agent) {
  if (agent->lock_count != -1) er_panic("_write_unlock_agent");
  agent->lock_count = 0;
  wakeup_task(agent);
}

void read_unlock_agent(con_agent* agent) {
  if (agent->lock_count <= 0) er_panic("_read_unlock_agent");
  agent->lock_count -= 1;
  if (agent->lock_count == 0) wakeup_task(agent);
}
