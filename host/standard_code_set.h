// The code set of the process's standard streams.
#pragma once

struct code_manager;

// Gives standard input, output and error the code manager of the user's
// locale (runtime/charcode/locale_code_set.h): what the command-line tools
// read from and write to a terminal or a pipe is then in the code set the
// terminal shows. Without it they stay in the standard code manager.
// Returns the code manager set. After init_stream.
code_manager* use_locale_on_standard_streams();
