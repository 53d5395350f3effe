// The session switch: a session is a number under which requests to
// servers go out; each request names a server URL, whose scheme picks the
// protocol. A protocol's own session opens on the first request that needs
// it and closes with the session.
#pragma once

#include "lang/values/value.h"

struct url_t;

enum : std::uint32_t {
  kErrSessionInvalid = 0x80040503,  // unknown session, protocol or setting
  kErrHttpMethod = 0x80020508,      // a request form without a symbol as its head
  kErrHttpConnect = 0x80040A06,     // the server could not be reached
  kErrHttpReply = 0x80040A12,       // no reply head, or a status other than 200
};

// A new session id (positive).
int open_session(int kind);
// Closes every protocol session opened under the id; unknown ids do nothing.
void close_session(int id);
// Sends the forms through the protocol of the URL's scheme and answers
// the reply, or an error value positioned at `where`.
qn_sexp* remote_session(int id, const url_t* url, qn_sexp* forms, qn_sexp* where);

// The "http" protocol: each form is one HTTP/1.0 request whose method is
// the form's head; the replies of all but the last are read and dropped,
// the last one's is the answer (nil without forms).
qn_sexp* remote_session_http(const url_t* url, qn_sexp* forms, qn_sexp* where);
