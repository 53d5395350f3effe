#include "tools/qn/eval_mode.h"

#include "host/stream.h"
#include "lang/builtins.h"
#include "lang/env.h"
#include "lang/eval_run.h"
#include "lang/gc.h"
#include "lang/site.h"
#include "lang/units.h"
#include "runtime/charcode/code_manager.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The language core with the builtins a QN script of the core can call:
// the core's own, the units, the loops and Append.
void start_language() {
  static bool started = false;
  if (started) return;
  started = true;
  init_longchar();
  init_stream();
  init_qzlisp();
  init_unit();
  init_unit_builtins();
  init_While(Env0);
  init_Append(Env0);
  init_gc_task();
}

int run(stream* input, const char* name) {
  GcScope scope("qn eval");
  qnisp_env* env = new_env(Env1);
  eval_stream(env, input, name, s_stdout);
  s_flush(s_stdout);
  return 0;
}

}  // namespace

int qn_eval_file(const char* path) {
  start_language();
  stream* input = s_open_file(path, O_RDONLY, 0);
  if (input == nullptr) {
    int error = errno;
    std::fprintf(stderr, "qn: cannot open %s (error %i)\n", path, error);
    return 2;
  }
  return run(input, path);
}

int qn_eval_text(const char* text) {
  start_language();
  stream* input = s_open_string_read(text, &utf8_cm, static_cast<std::int32_t>(std::strlen(text)), 1);
  return run(input, "-e");
}

int qn_eval_stdin() {
  start_language();
  return run(s_stdin, "-");
}
