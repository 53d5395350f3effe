// The start-up script loader and the window the viewer falls back on.
#pragma once

#include "lang/values/value.h"

#include <string>

// The folder of the viewer's own files: "peripheral" beside the executable,
// else share/keldar/peripheral above it; ends in "/". Neither: the fatal
// stop "peripheral folder not found".
const std::string& shell_peripheral_path();

// Binds "qv-initdir" (the preferences folder) and "qv-selfpid" in Env1,
// then load_peripheral(name).
void loading_file(const char* name);
// "local": main.qn of the peripheral folder, each form evaluated in a new
// child environment of Env1, an erring form reported on standard error and
// the next one run; a script that cannot be opened ends the program with
// status 1. Any other name is refused with an error value (the viewer
// loads no start-up script from the network), which is reported.
qn_sexp* load_peripheral(const char* name);

// A window "KELDAR" showing the text: the creator's entry list.
qn_sexp* error_window(const std::string& text);

// The documents named on the command line, sent one after another through
// the viewer's own control port.
void open_documents();
