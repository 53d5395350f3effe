// The two builtins a view agent evaluates in the viewer to report a remote
// frame's events and loading counters.
#pragma once

#include "app/mapframe/flame_switch.h"
#include "lang/builtin/builtins.h"

QN_NATIVE(qn_win_flame_event);
QN_NATIVE(qn_win_flame_indicate_event);
void bind_flame_event_builtins(qnisp_env* env);

// Whether an event may act for the switch: by default only when it is
// evaluated on the switch's own agent connection. Tests that play the
// agent in-process put their own check (null: the default again).
using agent_event_check_fn = bool (*)(const flame_switch* sw);
void set_agent_event_check(agent_event_check_fn fn);
