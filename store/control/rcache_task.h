// The disk cache task: woken by rcache_invoke, it runs the cache writers
// (routes first, then resources) in the background. Requests made during
// a run cause exactly one further run; after rcache_stop it never runs.
#pragma once

// The writers of the routing and the resource cache; either may be null
// until the code that marks routes and resources for storing exists.
void set_rcache_writers(void (*routing_writer)(), void (*resource_writer)());
// Starts the task (priority 1); once.
void start_rcache_task();
void rcache_invoke();
// Stops the task after its current run and waits for that run to end.
void rcache_stop();
// Runs the task has completed (for the tests).
int rcache_task_runs();
