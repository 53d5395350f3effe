#include "builtins/session/http_agent_init.h"

#include "host/http/http_agent.h"
#include "host/interp/net/accept.h"

void init_http_agent() { set_accept_handoff(&http_agent_handoff); }
