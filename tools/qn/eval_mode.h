// The qn tool's evaluating mode: `qn FILE`, `qn -e TEXT` and `qn` reading
// standard input. Every datum of the input, read at the XML level, is
// evaluated in one child environment of Env1, and each result is printed
// in list form on a line of its own on standard output (error values print
// as error values). Later QN tests run their scripts this way.
//
// Each function runs on a task of the running runtime (the tool's main
// brings the runtime up) and brings the language core up itself the first
// time. The result is the tool's exit status: 0, or 2 when the file cannot
// be opened.
#pragma once

int qn_eval_file(const char* path);
int qn_eval_text(const char* text);
int qn_eval_stdin();
