/*
 * Refuses the window demo with a message and status 2.
 */
#include "tools/taskdemo/window_demo.h"

#include <cstdio>

int run_window_demo(int, char**, int, int, double) {
  std::fprintf(stderr, "taskdemo: built without the window system\n");
  return 2;
}
