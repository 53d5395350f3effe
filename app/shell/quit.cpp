// Quitting: the first request starts the quit task and is refused, so the
// windows stay until the disk caches and matrix files are closed; the
// quit task then asks again, and that request goes through.
#include "app/shell/shell.h"
#include "host/interp/interp.h"
#include "lang/values/env.h"
#include "matrix/core/matrix.h"
#include "runtime/scheduler/task.h"
#include "store/control/rcache.h"
#include "store/control/rcache_task.h"
#include "toolkit/start/vobject_start.h"

#include <cstdio>

namespace {

bool g_quit_flag = false;
bool g_closed = false;

void quit_task(void*) {
  open_self_interpreter(Env0);
  std::printf("quit: stopping the disk caches\n");
  rcache_stop();
  disable_rcache();
  std::printf("quit: disk caches closed\n");
  close_all_matrix();
  std::printf("quit: matrices closed\n");
  std::fflush(stdout);
  g_closed = true;
  vobject_quit(nullptr, nullptr);
  close_self_interpreter();
}

}  // namespace

int client_quit(void*, void*) {
  // A second request before the stores are closed waits for the quit
  // task, which asks again itself: the files are never left half written.
  if (g_quit_flag) return g_closed ? 1 : 0;
  g_quit_flag = true;
  std::printf("quit: requested\n");
  std::fflush(stdout);
  create_task(&quit_task, nullptr, 2, "quit_task");
  return 0;
}

bool quit_requested() { return g_quit_flag; }
bool quit_closed_stores() { return g_closed; }
