// Brings the language core up on top of the base runtime: the collected
// heap, the top environments, the reader and the collector; then the
// script language with the whole builtin library.
#pragma once

// On a task, once.
void start_language();

// The core's builtins and units, then the builtin library (init_function)
// with the command line, which scripts read with Arg. On a task, once,
// after start_language.
void start_library(int argc, char** argv);

// The part of the command line the evaluating mode reads: `qn FILE ARG...`
// and `qn -e TEXT ARG...` pass only what comes before the arguments on,
// these being the script's (read with Arg); any other command line is
// passed whole.
int evaluating_argc(int argc, char** argv);
