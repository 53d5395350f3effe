/*
 * Runs a std::function as a task: spawn moves it to the heap, and run owns it and frees it after
 * the call.
 */
#include "tests/runtime/scheduler/spawn.h"

#include <memory>

namespace keldar_test {
namespace {

void run(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
}

}  // namespace

void spawn(const char* name, int priority, std::function<void()> body) {
  create_task(&run, new std::function<void()>(std::move(body)), priority, name);
}

}  // namespace keldar_test
