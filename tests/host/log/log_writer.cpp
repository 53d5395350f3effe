// log_writer PATH LINES SIZE DIVIDE TAG [LOCK_PORT]: logs LINES reports
// "TAG <n> ..." through log_printf into the rotating file PATH, as a
// program whose whole log goes to one file does. With LOCK_PORT each line
// is written under a call lock held at the lock server on that port of
// 127.0.0.1; the number of lines so written goes to standard error.
#include "host/calllock/call_lock.h"
#include "host/log/log_condition.h"
#include "host/log/log_entry.h"
#include "host/log/log_save.h"
#include "host/log/log_system.h"
#include "lang/builtin/support.h"
#include "lang/values/env.h"
#include "runtime/system/report.h"
#include "tests/host/interp/interp_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: log_writer PATH LINES SIZE DIVIDE TAG [LOCK_PORT]\n");
    return 2;
  }
  std::string path = argv[1];
  int lines = std::atoi(argv[2]);
  int size = std::atoi(argv[3]);
  int divide = std::atoi(argv[4]);
  std::string tag = argv[5];
  int lock_port = argc == 7 ? std::atoi(argv[6]) : 0;
  interp_test::start(true);
  bool done = interp_test::in_task([&] {
    init_log(Env0, Env1);
    if (lock_port > 0) {
      set_env(Env1, LIT("LockPort"), get_integer(lock_port, nullptr));
      set_env(Env1, LIT("LockHostName"), n_get_string("127.0.0.1"));
      init_call_lock();
    }
    // One rotating file, as set_log_path makes it, for the writer's reports
    // (warnings) only: the runtime's memory report logs debug entries every
    // 30 s, which a run slowed past that (a sanitizer build on a loaded
    // machine) would add to the lines the checks count.
    log_condition warnings;
    warnings.tests[kFieldLevel].kind = log_test_kind::equal;
    warnings.tests[kFieldLevel].low = LOG_WARNING;
    log_action save;
    save.type = kActionSave;
    save.path = path;
    save.options = kLogOptAll;
    save.size = size;
    save.divide = divide;
    warnings.actions.push_back(save);
    std::vector<log_condition> conditions;
    conditions.push_back(std::move(warnings));
    set_log_conditions(std::move(conditions));
    for (int i = 0; i < lines; ++i) {
      log_printf(LOG_WARNING, LOG_QN, nullptr, "%s %d the same text of some length to fill the file\n",
                 tag.c_str(), i);
      if (i % 500 == 499) drain_log();  // the writer outruns the log task
    }
    drain_log();
  });
  if (lock_port > 0)
    std::fprintf(stderr, "%s: %llu lines under the call lock\n", tag.c_str(),
                 static_cast<unsigned long long>(log_lines_under_line_lock()));
  return done ? 0 : 1;
}
