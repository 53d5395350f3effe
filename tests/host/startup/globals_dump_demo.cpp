// globals_dump_demo FILE: brings the runtime, the language core, the
// builtin library, the log system and the resource model (its loader and
// routing among it) up with the globals dump open into FILE, so that the
// dump holds every announcement these modules make; closes the dump,
// writes "ready" beside it and waits to be inspected (and killed).
#include "host/log/log_system.h"
#include "host/startup/globals_dump.h"
#include "lang/values/env.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/lock.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "viewer/resource/registry/registry.h"

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: globals_dump_demo FILE\n");
    return 2;
  }
  init_sg_at(argv[1]);
  builtins_test::start();
  bool up = eval_test::in_task([] {
    init_log(Env0, Env1);
    init_resource();
    sg_title("runtime/queues/queue.cpp");
    sg("SEM*", "queue_lock", &queue_lock);
    sg("SEM*", "queue_lock_for_gc", &queue_lock_for_gc);
    sg_title("runtime/scheduler/lock.cpp");
    sg("SEM*", "utils_lock", &utils_lock);
  });
  end_sg();
  if (!up) return 1;
  std::FILE* ready = std::fopen((std::string(argv[1]) + ".ready").c_str(), "w");
  if (ready != nullptr) std::fclose(ready);
  for (;;) ::pause();
}
