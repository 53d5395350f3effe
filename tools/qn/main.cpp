// qn: the command-line runner of QN text.
//
//   qn --read [FILE] [--form list|xml|html] [--indent] [--count N]
//
// reads QN text from FILE or standard input and prints the data;
//
//   qn FILE, qn -e TEXT, qn (standard input)
//
// evaluates every datum and prints each result; on a terminal, qn alone
// runs the stdio interpreter, which prompts. Each mode runs on a task of
// its own after the runtime and the language core are up; the standard
// streams are in the code set of the user's locale.
#include "app/application.h"
#include "builtins/style/registrars.h"
#include "host/interp/interp.h"
#include "host/log/log_system.h"
#include "host/standard_code_set.h"
#include "platform/event_loop.h"
#include "runtime/scheduler/task.h"
#include "tools/qn/eval_mode.h"
#include "tools/qn/language.h"
#include "tools/qn/options.h"
#include "tools/qn/read_mode.h"

#include <cstdio>

namespace {

struct job {
  qn_eval_request eval;
  qn_options options;
  int status = 0;
  bool finished = false;
  int argc = 0;
  char** argv = nullptr;
};

void run(void* argument) {
  auto* j = static_cast<job*>(argument);
  use_locale_on_standard_streams();
  start_language();
  start_library(j->argc, j->argv);
  // The window toolkit's bindings register WritingStyle; qn has none.
  init_WritingStyle(Env0);
  if (j->eval.from != qn_eval_request::source::none) {
    j->status = run_eval(j->eval);
    // A script that opened interpreters (a listener, a connection) is
    // served until they are all closed or the process is stopped.
    wait_all_interpreters_closed();
    drain_log();  // the log task may not run again before the process ends
    j->finished = true;
    return;
  }
  switch (j->options.mode) {
    case qn_mode::read:
      j->status = run_read(j->options);
      break;
  }
  j->finished = true;
}

}  // namespace

// The job, the loop and the application live as long as the process and
// are reached from here: a script may end the process with (Exit) from one
// of its tasks, while main's own frame is not the stack that runs.
[[gnu::used]] job* g_job = nullptr;
platform::HeadlessLoop* g_loop = nullptr;
VApplication* g_application = nullptr;

int main(int argc, char** argv) {
  if (wants_help(argc, argv)) {
    print_usage(stdout);
    return 0;
  }
  g_job = new job;
  job& j = *g_job;
  j.argc = argc;
  j.argv = argv;
  j.eval = eval_request(evaluating_argc(argc, argv), argv);
  if (j.eval.from == qn_eval_request::source::none) j.options = parse_options(argc, argv);
  g_loop = new platform::HeadlessLoop;
  g_application = new VApplication(*g_loop);
  g_application->StartUp();
  create_task(&run, &j, 3, "qn");
  g_loop->run_until([&] { return j.finished; }, static_cast<platform::Nanos>(365.0 * 24 * 3600 * 1e9));
  std::fflush(stdout);
  return j.finished ? j.status : 1;
}
