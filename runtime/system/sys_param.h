// Machine figures the runtime sizes itself by.
#pragma once

#include <cstdint>

struct sys_param_t {
  int processors;
  int fd_max;
  std::int64_t memory_size;
};
extern sys_param_t sys_param;

// The program's memory budget in bytes; set at start-up by the application.
extern std::int64_t free_mem_size;
std::int64_t get_mem_size();
// Always 255: the stream layer's own limit on open descriptors.
int get_fd_max();
void set_sys_param();
