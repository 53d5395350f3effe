#include "tools/qn/language.h"

#include "builtins/log/registrars.h"
#include "builtins/registry/registration.h"
#include "host/log/log_system.h"
#include "host/startup/init_qn.h"
#include "lang/eval/eval_run.h"
#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "viewer/resource/registry/registry.h"

#include <cstring>

// The language host in its start-up order: the heap, the core, the
// interpreters, sessions, the log system and call locks.
void start_language() { init_qn(); }

void start_library(int argc, char** argv) {
  init_script_language();
  init_function(Env0, Env1, argc, argv);
  init_log(Env0, Env1);
  init_log_builtins(Env0, Env1);
  // The resource model: its builtins and the resource-type script (qv-load).
  init_resource();
}

int evaluating_argc(int argc, char** argv) {
  if (argc > 2 && argv[1][0] != '-') return 2;
  if (argc > 3 && std::strcmp(argv[1], "-e") == 0) return 3;
  return argc;
}
