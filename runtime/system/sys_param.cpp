#include "runtime/system/sys_param.h"

#include <unistd.h>

sys_param_t sys_param = {1, 255, 0};

// The budget the application shell sizes at start-up; until then a modest
// default that keeps the purge levels meaningful.
std::int64_t free_mem_size = std::int64_t{512} * 1024 * 1024;

std::int64_t get_mem_size() { return free_mem_size; }

int get_fd_max() { return 255; }

void set_sys_param() {
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  sys_param.processors = processors > 0 ? static_cast<int>(processors) : 1;
  sys_param.fd_max = get_fd_max();
  sys_param.memory_size = get_mem_size();
}
