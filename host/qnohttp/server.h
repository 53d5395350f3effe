// The version 1 QNoHTTP server: a listener also accepts QN sessions that
// arrive as POSTs of the transport. A session is an entry under a random
// cookie; its requests (data, polls, close) may come on short or kept
// connections and out of order. They are queued by sequence, their
// bodies fed in order into the session interpreter through a pipe, and
// each is answered in order with the interpreter's output, or empty when
// it has been held 2 seconds without any.
#pragma once

#include <cstdint>

struct stream;
struct accepted_connection;
struct qn_interpreter;

// The housekeeping task (empty replies, idle sessions). Once.
void init_QNoHTTP_server();

// The listener's hand-off for connections that do not start with CR or
// LF: HTTP requests go to the HTTP agent, the transport's to the server.
// 0 taken over, -1 dropped, 1 *session is a new session stream to serve.
int QoH_handoff(stream** session, accepted_connection* connection, qn_interpreter* listener);

// Open sessions of version 1 and of version 2 (for tests and tools).
int QoH_entry_count();
int QoH_entry2_count();
