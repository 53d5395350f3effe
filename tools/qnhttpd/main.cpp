// qnhttpd: the viewer's local HTTP server without the viewer.
//
//   qnhttpd SCRIPT [ARG...]
//
// brings the runtime and the builtin library up, starts the server as the
// viewer does (printing "HTTP PORT ====> port"), binds PollingClass, makes
// the HTMLdb environment, evaluates the script (which registers its pages
// with (HTMLdb (HTML url="/demo/**" ...))) and then serves until it is
// stopped. Results of the script go to standard error. The script is read
// as Shift-JIS unless a declaration <?qn encoding="..."?> at its head
// names its encoding; the standard streams take the locale's code set.
#include "app/application.h"
#include "builtins/httpd/registrars.h"
#include "builtins/style/registrars.h"
#include "host/log/log_system.h"
#include "host/standard_code_set.h"
#include "host/stream.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "platform/event_loop.h"
#include "runtime/scheduler/task.h"
#include "tools/qn/language.h"
#include "tools/qn/script_run.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

namespace {

struct job {
  int argc = 0;
  char** argv = nullptr;
  int status = 0;
  bool finished = false;
};

void run(void* argument) {
  auto* j = static_cast<job*>(argument);
  use_locale_on_standard_streams();
  start_language();
  start_library(j->argc, j->argv);
  init_WritingStyle(Env0);
  start_html_service();
  {
    GcScope scope("qnhttpd script");
    stream* input = s_open_file(j->argv[1], O_RDONLY, 0);
    if (input == nullptr) {
      std::fprintf(stderr, "qnhttpd: cannot open %s: %s\n", j->argv[1], std::strerror(errno));
      j->status = 2;
      j->finished = true;
      return;
    }
    run_script(new_env(Env1), input, j->argv[1], s_stderr);
    s_flush(s_stderr);
  }
  for (;;) sleep_sec(3600);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fputs("usage: qnhttpd SCRIPT [ARG...]\n", stderr);
    return 2;
  }
  job j;
  j.argc = argc;
  j.argv = argv;
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  create_task(&run, &j, 3, "qnhttpd");
  loop.run_until([&] { return j.finished; }, static_cast<platform::Nanos>(365.0 * 24 * 3600 * 1e9));
  std::fflush(stdout);
  return j.status;
}
