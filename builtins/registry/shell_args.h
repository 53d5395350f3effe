// The command-line arguments a script reads with (Arg n): n counts from
// the first "/" marker of the vector, so (Arg 1) is the first argument
// after it, (Arg 0) the marker and negative numbers the arguments before.
#pragma once

// Keeps the vector (not copied: it lives as long as the process) and finds
// the marker: the first element from index 1 on that is exactly "/", or
// the count when there is none.
void init_sh_arg(int argc, char** argv);

// The marker's index (for tests).
int shell_arg_marker();
