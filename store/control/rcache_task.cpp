/*
 * Runs two cache writers on a background task steered by flags that double as sleep addresses:
 * rcache_invoke raises the start flag and wakes the loop, which lowers the run flag and wakes a
 * waiting rcache_stop.
 */
#include "store/control/rcache_task.h"

#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

namespace {

int g_start_flag = 0;
int g_run_flag = 0;
int g_stop_flag = 0;
int g_runs = 0;
void (*g_routing_writer)() = nullptr;
void (*g_resource_writer)() = nullptr;

void rcache_task(void*) {
  for (;;) {
    g_run_flag = 0;
    wakeup_task(&g_run_flag);
    while (g_start_flag == 0 || g_stop_flag != 0) i_sleep_task(&g_start_flag, nullptr);
    // Cleared before the writers run, so a request made meanwhile sets it again; clearing it
    // afterwards would lose that request.
    g_start_flag = 0;
    g_run_flag = 1;
    if (g_routing_writer != nullptr) g_routing_writer();
    if (g_resource_writer != nullptr) g_resource_writer();
    ++g_runs;
  }
}

}  // namespace

void set_rcache_writers(void (*routing_writer)(), void (*resource_writer)()) {
  g_routing_writer = routing_writer;
  g_resource_writer = resource_writer;
}

void start_rcache_task() { create_task(rcache_task, nullptr, 1, "rcache_task"); }

void rcache_invoke() {
  g_start_flag = 1;
  wakeup_task(&g_start_flag);
}

void rcache_stop() {
  g_stop_flag = 1;
  while (g_run_flag != 0) i_sleep_task(&g_run_flag, nullptr);
}

int rcache_task_runs() { return g_runs; }
