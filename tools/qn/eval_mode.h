// The qn tool's evaluating mode: `qn FILE`, `qn -e TEXT` and `qn` reading
// standard input. Every datum of the input, read at the XML level, is
// evaluated in one child environment of Env1, and each result is printed
// in list form on a line of its own on standard output (error values print
// as error values). Later QN tests run their scripts this way. `qn` alone
// on a terminal runs the stdio interpreter instead.
#pragma once

#include <string>

struct qn_eval_request {
  enum class source { none, file, text, standard_input };
  source from = source::none;
  std::string argument;  // the file name or the text
};

// The evaluating mode's command lines; source::none for any other (such
// as --read).
qn_eval_request eval_request(int argc, char** argv);

// On a task of the running runtime; brings up the builtins the first time.
// The exit status: 0, 1 when a top-level form gave an error value, or 2
// when the file cannot be opened. For the terminal, 0 once its interpreter
// is up (the caller waits for it to close).
int run_eval(const qn_eval_request& request);
