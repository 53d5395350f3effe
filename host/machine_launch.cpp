// Process launches: this platform offers none, and the calls only say that
// they were made.
#include "host/machine.h"

#include <cstdio>

int launch_devnull(const char*) { return std::fprintf(stderr, "\n<< launch_devnull >>\n"); }

int launch_proc(const char*, char* const*, int, int, long, long) {
  std::fprintf(stderr, "\n << launch_proc >>\n");
  return -1;
}

int launch_proc_stdio(stream**, stream**, stream**, const char*) {
  std::fprintf(stderr, "\n << launch_proc_stdio >>\n");
  return -1;
}
