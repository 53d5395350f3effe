#include "builtins/session/http_agent_init.h"

#include "host/interp/net/accept.h"
#include "host/qnohttp/server.h"

// The transport's server reads each request head and offers it to the
// HTTP agent first; the agent answers every path but the transport's.
void init_http_agent() { set_accept_handoff(&QoH_handoff); }
