// The "qnp" protocol of the session switch: requests to data servers over
// connect interpreters. A data server runs named agents, each reached over
// a connection of its own; a request names its agent, or the agent is
// found from the suffix of the URL's file name. Each new agent connection
// first hears SetAgent (the client and its user), each session's initial
// form goes once to each agent connection, then the request's forms go in
// order; the last one's answer is a delayed value that sends the request
// again when the connection broke meanwhile.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

#include <cstdint>

struct url_t;

enum : std::uint32_t {
  kErrSessionInvalid = 0x80040503,  // unknown session, protocol, URL or setting
  kErrUndefinedAgent = 0x8004070C,  // no agent by that name or suffix
  kErrAgentSearch = 0x80040A06,     // the server could not be asked for its agents
  kErrConnectionGone = 0x8004051D,  // the interpreter of the connection is gone
  kErrNoConnection = 0x80040A12,    // no connection, or it broke
};

// One request of a session: where errors are positioned (`where`: its
// source and line), the agent, user and method (each null for none), the
// forms and the retry count (negative: the default of 3).
struct qnp_request {
  qnisp_env* env = nullptr;
  const url_t* url = nullptr;
  const l_char* agent = nullptr;
  const l_char* user = nullptr;
  const l_char* method = nullptr;
  qn_sexp* forms = nullptr;
  qn_sexp* where = nullptr;
  int retry = -1;
};

// The session lock's counterpart, the 10-second session tick and the
// agent time-out task. Once, on a task, after the interpreters are up.
void init_session_qnp();

// A new session id (positive, not in use).
int open_session_qnp(int kind);
// Closes the session; with delayed answers still pending it closes when
// the last one has been taken. Unknown ids do nothing.
void close_session_qnp(int id);
// Sends the request: the last form's delayed answer, an earlier form's
// error, or an error value.
qn_sexp* remote_session_qnp(int id, const qnp_request& request);
// The server's version record of a layer (GetVersion), or null.
qn_sexp* get_remote_version_qnp(int id, const url_t* url, const l_char* layer);

// The client identification text SetAgent carries (empty: none).
void set_setagent_msg(const char* text);
// Sets the form each agent connection receives once from the session
// before its first request (null clears it), evaluated there as sent. 0,
// or -1 for an unknown id.
int set_initial_sexp(int id, qnisp_env* env, qn_sexp* form);
// Aborts the query behind a delayed answer and keeps it from being sent
// again: 0 when a connection was closed for it, else -1.
int aboat_session(qn_sexp* delayed);

// True while a session with the id exists (closing ones included).
bool session_qnp_exists(int id);
// Delayed answers of the session not yet taken (-1: no such session).
int session_qnp_pending(int id);
