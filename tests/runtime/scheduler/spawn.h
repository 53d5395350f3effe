// Starting test tasks from lambdas.
#pragma once

#include "runtime/scheduler/task.h"

#include <functional>
#include <string>
#include <vector>

namespace keldar_test {

// Creates a task of `priority` named `name` (kept: pass a literal).
void spawn(const char* name, int priority, std::function<void()> body);

// A trace that tasks append to, compared as a whole in the tests.
using Trace = std::vector<std::string>;

}  // namespace keldar_test
