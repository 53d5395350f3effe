// The two-stage pipeline behind RemoteSession: a request answers a
// delayed value at once; a worker per server sends the server's requests
// one at a time (of those waiting, the newest first), and a second worker
// per server reads each reply in full before the delayed value resolves.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

struct url_t;

// Queues a request (the texts are copied; null for none) and answers its
// delayed value.
qn_sexp* queue_remote_session(qnisp_env* env, int session, const url_t* url, const l_char* agent,
                              const l_char* user, const l_char* command, qn_sexp* body, qn_sexp* where);
// RemoteSession requests made and not yet resolved.
int remote_session_requests_pending();
// Sleeps until no RemoteSession request is pending.
void wait_rs_queue();
