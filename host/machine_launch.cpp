// Process launches: this platform offers none, and the calls only say that
// they were made.
#include "host/machine.h"

#include <cstdio>

int launch_devnull(const char*) { return std::printf("\n<< launch_devnull >>\n"); }

int launch_proc(const char*, char* const*, int, int, long, long) {
  std::printf("\n << launch_proc >>\n");
  return -1;
}

int launch_proc_stdio(stream**, stream**, stream**, const char*) {
  std::printf("\n << launch_proc_stdio >>\n");
  return -1;
}
