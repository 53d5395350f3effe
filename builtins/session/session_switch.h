// The session switch: a session is a number under which requests to
// servers go out; each request names a server URL, whose scheme picks the
// protocol. A protocol's own session opens on the first request that needs
// it and closes with the session.
#pragma once

#include "host/session/session_qnp.h"
#include "lang/values/value.h"

struct url_t;

enum : std::uint32_t {
  kErrHttpMethod = 0x80020508,      // a request form without a symbol as its head
  kErrHttpConnect = 0x80040A06,     // the server could not be reached
  kErrHttpReply = 0x80040A12,       // no reply head, or a status other than 200
};

// A new session id (positive).
int open_session(int kind);
// Closes every protocol session opened under the id; unknown ids do nothing.
void close_session(int id);
// Sends the request's forms through the protocol of its URL's scheme
// ("qnp" or "http") and answers the reply: for qnp the last form's delayed
// answer (forcing it waits for the server), for http the reply itself; or
// an error value positioned at the request's `where`. The agent, user,
// method and retry count matter to qnp only. The calling task waits for
// answers on its interpreter (one is made for a task without).
qn_sexp* remote_session(int id, const qnp_request& request);
// The same with the forms alone (environment Env0, no agent, user or
// method, the default retries).
qn_sexp* remote_session(int id, const url_t* url, qn_sexp* forms, qn_sexp* where);
// The qnp protocol's own session under a session of the switch, opened
// when the session has none yet; 0 for an unknown session.
int qnp_session_of(int id);
// The server's version record of a layer, through the session's protocol
// for the URL; null when the protocol has none or the server gave none.
qn_sexp* get_remote_version(int id, const url_t* url, const l_char* layer);

// The "http" protocol: each form is one HTTP/1.0 request whose method is
// the form's head; the replies of all but the last are read and dropped,
// the last one's is the answer (nil without forms): a delayed value that
// one of five reply workers resolves once the reply has arrived.
qn_sexp* remote_session_http(const url_t* url, qn_sexp* forms, qn_sexp* where);
// The silent time-out of HTTP sessions: a reply that brings no byte for
// this many seconds fails with "http connection error" and its
// connection is closed (< 0: none; 120 at start).
void set_http_session_silent_timeout(int seconds);
int http_session_silent_timeout();
