// The one-second redraw tick of a remote switch, and the start-up of the
// switch module.
#include "app/mapframe/agent_events.h"
#include "app/mapframe/remote_protocol.h"

#include "runtime/queues/tick.h"
#include "runtime/scheduler/lock.h"

namespace {

void qvagent_redraw(std::intptr_t data) { qvagent_redraw_step(reinterpret_cast<flame_switch*>(data)); }

}  // namespace

// Requests made between two ticks collapse into one event. The flag is cleared before the
// callback, so a request raised during it waits for the next tick instead of being lost.
void qvagent_redraw_step(flame_switch* sw) {
  if (sw->redraw_pending == 0) return;
  sw->redraw_pending = 0;
  if (sw->event_callback != nullptr) sw->event_callback(sw->local, 1, nullptr, sw->event_data);
}

void start_redraw_tick(flame_switch* sw) { new_tick(&qvagent_redraw, 1, reinterpret_cast<std::intptr_t>(sw)); }

// Finds the tick by function and switch pointer, so pass the pointer given to start_redraw_tick,
// before the switch is freed.
void stop_redraw_tick(flame_switch* sw) { del_tick_with_data(&qvagent_redraw, reinterpret_cast<std::intptr_t>(sw)); }

void init_qv_flame_switch() {
  // The lock doubles as the mark of a finished start-up, so a second call does not bind the
  // builtins again.
  if (view_agent_session_lock != nullptr) return;
  i_new_lock(&view_agent_session_lock, kLockNumberViewAgentSession);
  bind_flame_event_builtins(Env0);
}
