#include "tools/qn/eval_mode.h"

#include "host/interp/interp.h"
#include "host/stream.h"
#include "lang/values/env.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "tools/qn/script_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>

namespace {

// A script whose top-level forms all gave values exits 0; one that ended
// a form in an error value exits 1 once it has run to its end.
int run(stream* input, const char* name) {
  GcScope scope("qn eval");
  qnisp_env* env = new_env(Env1);
  script_outcome outcome = run_script(env, input, name, s_stdout);
  s_flush(s_stdout);
  return outcome.errors > 0 ? 1 : 0;
}

// The stdio interpreter over the terminal: it prompts "N>", reads and
// evaluates each form on a task of its own and answers in <Result> lines,
// while every other task runs; (Exit) ends it. 0 once it is set up.
int run_terminal() {
  qn_interpreter* qni = new_qn_interpreter();
  qni->kind = kKindStdio;
  qni->env = Env1;
  qni->new_environment = 1;
  int id = setup_i(qni);
  if (id < 0) {
    std::fprintf(stderr, "qn: cannot open the terminal interpreter (%d)\n", id);
    return 2;
  }
  return 0;
}

}  // namespace

qn_eval_request eval_request(int argc, char** argv) {
  qn_eval_request request;
  if (argc == 1) {
    request.from = qn_eval_request::source::standard_input;
  } else if (argc == 3 && std::strcmp(argv[1], "-e") == 0) {
    request.from = qn_eval_request::source::text;
    request.argument = argv[2];
  } else if (argc == 2 && argv[1][0] != '-') {
    request.from = qn_eval_request::source::file;
    request.argument = argv[1];
  }
  return request;
}

int run_eval(const qn_eval_request& request) {
  init_script_language();
  switch (request.from) {
    case qn_eval_request::source::file: {
      // A folder opens like a file but reads nothing: refused by name.
      struct stat info;
      if (stat(request.argument.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "qn: %s is a directory, not a script\n", request.argument.c_str());
        return 2;
      }
      stream* input = s_open_file(request.argument.c_str(), O_RDONLY, 0);
      if (input == nullptr) {
        std::fprintf(stderr, "qn: cannot open %s: %s\n", request.argument.c_str(), std::strerror(errno));
        return 2;
      }
      return run(input, request.argument.c_str());
    }
    case qn_eval_request::source::text: {
      // The text was typed in the code set the terminal uses, which is
      // that of the standard streams.
      const std::string& text = request.argument;
      return run(s_open_string_read(text.data(), s_get_cm(s_stdin), static_cast<std::int32_t>(text.size()), 1),
                 "-e");
    }
    case qn_eval_request::source::standard_input:
      if (isatty(STDIN_FILENO) == 1) return run_terminal();
      return run(s_stdin, "-");
    case qn_eval_request::source::none:
      break;
  }
  return 2;
}
