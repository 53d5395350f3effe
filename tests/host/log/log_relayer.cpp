// log_relayer URL LINES TAG: a program whose log conditions relay its
// entries to the log server at URL. It reports LINES entries "TAG <n> ..."
// through log_printf at the levels in turn (so the server's conditions see
// each level), lets the log task relay them, and then keeps running a few
// seconds so that the relayed forms leave before the process ends.
#include "builtins/log/registrars.h"
#include "host/log/log_system.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/report.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "tests/support/runtime_harness.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: log_relayer URL LINES TAG\n");
    return 2;
  }
  std::string url = argv[1];
  int lines = std::atoi(argv[2]);
  std::string tag = argv[3];
  // Sockets and another process: the real clock.
  keldar_test::RuntimeHarness::get_real_clock();
  builtins_test::start();
  bool ready = eval_test::in_task([] {
    init_log(Env0, Env1);
    init_log_builtins(Env0, Env1);
  });
  if (!ready) return 1;
  // Only the reports of this program's own text go out (the session's
  // own reports would be relayed too, and each relay reports again).
  std::string condition = "(SetLogCondition (Condition ([Action type=\"relay\" path=\"" + url +
                          "\"]) (data = \"" + tag + " \" *)))";
  std::string answer = eval_test::run(condition);
  if (answer != "()") {
    std::fprintf(stderr, "log_relayer: %s\n", answer.c_str());
    return 1;
  }
  bool done = keldar_test::RuntimeHarness::get().run_task(
      [&] {
        for (int i = 0; i < lines; ++i)
          log_printf(i % 6, LOG_QN, nullptr, "%s %d relayed from its writer", tag.c_str(), i);
        drain_log();
        sleep_sec(3);
      },
      3, keldar_test::seconds(120));
  return done ? 0 : 1;
}
