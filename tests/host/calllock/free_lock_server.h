// Starts the lock server on a port the system reports free; another test
// may take that port before the server binds it, so a few are tried. The
// server's port, or -1.
#pragma once

#include "server/lockserver/lock_server.h"
#include "tests/host/interp/interp_support.h"

inline int start_lock_server_on_free_port() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int port = interp_test::free_port();
    if (port <= 0) continue;
    const int started = start_lock_server(port);
    if (started > 0) return started;
  }
  return -1;
}
