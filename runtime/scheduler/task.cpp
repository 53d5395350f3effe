// Tasks as all code sees them: creation, identity, priorities, sleeping.
#include "runtime/scheduler/task.h"

#include "runtime/scheduler/lthread.h"
#include "runtime/system/panic.h"
#include "runtime/memory/thread_area.h"

#include <cstdio>

namespace {

struct TaskStart {
  task_func function;
  void* argument;
};

// The common entry of every task.
void* pass_data_to_task_func(LThread*, void* argument) {
  // Freed before the task runs: a task deleted while it is stopped never
  // comes back here.
  const TaskStart start = *static_cast<TaskStart*>(argument);
  delete static_cast<TaskStart*>(argument);
  // The exception is only inspected here; the panic it leads to writes and
  // exits without reaching a switch point.
  try {
    start.function(start.argument);
  } catch (const LException& e) {
    char message[512];
    std::snprintf(message, sizeof message, "non caught exeption !!!\r %s (ID:%d)", e.what(), e.GetErrorCode());
    er_panic(message);
  } catch (...) {
    er_panic("non caught exeption !!!");
  }
  close_thread_area();
  return nullptr;
}

}  // namespace

int _create_task(task_func function, void* argument, int priority, const char* name, const char* file,
                 int line) {
  (void)file;
  (void)line;
  // The record comes from the platform allocator: the lock monitor task is
  // created before the debug allocator starts.
  auto* start = new TaskStart{function, argument};
  auto* thread = new LSimpleThread(&pass_data_to_task_func, start);
  if (priority < 0) priority = 0;
  if (priority > 5) priority = 5;
  thread->mPriority = static_cast<std::uint32_t>(priority);
  thread->mName = name != nullptr ? name : "no_name";
  thread->Resume();
  return 0;
}

TID get_tid() { return LThread::GetCurrentThread(); }

TID _get_tid(std::uint64_t* key) {
  TID task = get_tid();
  key[0] = std::uint64_t{1} << 63;
  key[1] = reinterpret_cast<std::uintptr_t>(task);
  return task;
}

int get_pri(TID task) {
  if (task == nullptr) task = LThread::GetCurrentThread();
  return task == nullptr ? 0 : static_cast<int>(task->GetPriority());
}

void change_pri(TID task, int priority) {
  if (task == nullptr) task = LThread::GetCurrentThread();
  if (task == nullptr) return;
  if (priority < 0) priority = 0;
  task->SetPriority(static_cast<std::uint32_t>(priority));
}

int push_pri(int priority) {
  int previous = get_pri(nullptr);
  if (priority > previous) change_pri(nullptr, priority);
  return previous;
}

void force_scheduling() { change_pri(nullptr, get_pri(nullptr)); }

void sleep_sec(int seconds) {
  LThread* self = LThread::GetCurrentThread();
  int failure = 0;
  bool numbered = false;
  try {
    self->Sleep(seconds * 1000);
  } catch (const LException& e) {
    failure = e.GetErrorCode();
    numbered = true;
  } catch (...) {
    failure = -1;
  }
  if (numbered) {
    char message[64];
    std::snprintf(message, sizeof message, "sleep_sec failure (ID=%d)", failure);
    er_panic(message);
  }
  if (failure != 0) er_panic("sleep_sec Failure");
}

int thread_exist(TID task) { return LThread::Exists(task) ? 0 : -1; }

int check_pid(int pid) { return pid == 0 ? 1 : 0; }
