/*
 * Starts the qnp sessions behind a flag set beforehand, so nested calls return too.
 */
#include "host/session/session_start.h"

#include "host/session/session_qnp.h"

namespace {

bool g_started = false;

}  // namespace

void init_session() {
  if (g_started) return;
  g_started = true;
  init_session_qnp();
}

bool session_started() { return g_started; }
