// The runtime, language and matrix library brought up for a tool, and its
// body run as a task on the headless event loop.
#pragma once

#include <functional>

// Runs body as a task; its exit status (1 when it did not finish in time).
int run_tool_task(const std::function<int()>& body, double limit_seconds);
