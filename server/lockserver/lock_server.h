// The stand-in lock server: a listener whose sessions may call only Lock
// and Unlock. (Lock type="read|write" data="pid" seq="n" name) answers
// "granted" once no other process holds a conflicting lock, waiting until
// then and sending (call-lock-event n) to each holder with an event
// number; (Unlock name) releases. The locks of a connection that closes
// are dropped.
#pragma once

#include <cstdint>

struct qnisp_env;

// The environment the sessions evaluate in (a boundary: nothing else is
// reachable).
qnisp_env* lock_server_env();
// Opens the listener on 127.0.0.1 at the port; the port, or -1.
int start_lock_server(int port);
// Locks granted since the start, and held now (tests).
int lock_server_grants();
int lock_server_held();
