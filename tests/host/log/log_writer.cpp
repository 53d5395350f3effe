// log_writer PATH LINES SIZE DIVIDE TAG: logs LINES reports "TAG <n> ..."
// through log_printf into the rotating file PATH, as a program whose whole
// log goes to one file does.
#include "host/log/log_system.h"
#include "lang/values/env.h"
#include "runtime/system/report.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: log_writer PATH LINES SIZE DIVIDE TAG\n");
    return 2;
  }
  std::string path = argv[1];
  int lines = std::atoi(argv[2]);
  int size = std::atoi(argv[3]);
  int divide = std::atoi(argv[4]);
  std::string tag = argv[5];
  eval_test::start();
  bool done = eval_test::in_task([&] {
    init_log(Env0, Env1);
    set_log_path(path, size, divide);
    for (int i = 0; i < lines; ++i) {
      log_printf(LOG_WARNING, LOG_QN, nullptr, "%s %d the same text of some length to fill the file\n",
                 tag.c_str(), i);
      if (i % 500 == 499) drain_log();  // the writer outruns the log task
    }
    drain_log();
  });
  return done ? 0 : 1;
}
