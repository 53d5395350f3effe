/*
 * Brings up the language core, then runs a server as one task on a headless event loop.
 */
#include "server/server_start.h"

#include "app/application.h"
#include "builtins/registry/registration.h"
#include "host/startup/init_qn.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "platform/event_loop.h"
#include "runtime/scheduler/task.h"

void init_server_language(int argc, char** argv) {
  init_qn();
  init_function(Env0, Env1, argc, argv);
}

// The loop's condition reads finished through the reference, so the task ends the loop by changing
// the caller's own variable; a copy would never turn true.
void serve_on_task(const char* task_name, void (*run)(void*), void* argument, const bool& finished) {
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  create_task(run, argument, 3, task_name);
  // A year: the loop's bound, not a time the servers mean to stop at.
  loop.run_until([&] { return finished; }, static_cast<platform::Nanos>(365.0 * 24 * 3600 * 1e9));
}
