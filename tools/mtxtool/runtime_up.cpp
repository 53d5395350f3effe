/*
 * Brings up the runtime and runs a caller's body as one task, while the headless loop turns until
 * that task sets its flag or the time limit passes. The body, flag and status sit in a struct on
 * the caller's stack, which the task reaches through its argument.
 */
#include "tools/mtxtool/runtime_up.h"

#include "app/application.h"
#include "builtins/registry/registration.h"
#include "host/interp/interp.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "matrix/core/matrix.h"
#include "platform/event_loop.h"
#include "runtime/scheduler/task.h"

#include <cstdio>

namespace {

struct tool_run {
  std::function<int()> body;
  bool finished = false;
  int status = 1;
};

void run(void* argument) {
  auto* t = static_cast<tool_run*>(argument);
  minit();
  init_qzlisp_env();
  init_parse_system();
  init_gc_task();
  init_script_language();
  static char prog[] = "mtxtool";
  static char* argv[] = {prog, nullptr};
  init_function(Env0, Env1, 1, argv);
  init_interpreter();
  init_matrix();
  t->status = t->body();
  std::fflush(stdout);
  t->finished = true;
}

}  // namespace

int run_tool_task(const std::function<int()>& body, double limit_seconds) {
  tool_run t{body};
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  create_task(&run, &t, 3, "mtxtool");
  // The limit is converted from seconds to nanoseconds: 2.5 becomes 2500000000.
  loop.run_until([&] { return t.finished; }, static_cast<platform::Nanos>(limit_seconds * 1e9));
  std::fflush(stdout);
  return t.finished ? t.status : 1;
}
