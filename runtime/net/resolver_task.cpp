// The resolver task: takes the look-up requests of its queue one by one,
// through the blacklist and the host table, and ends when the queue is
// empty (the next request starts a new one).
#include "runtime/net/resolver_internal.h"

#include "runtime/scheduler/lock.h"
#include "runtime/net/netutils.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

namespace resolver_detail {

bool resolve_running = false;
unsigned resolve_lookups = 0;

namespace {

// One request, on the stack of its caller in resolve_request, who stays there until done is set;
// its address is also what the caller sleeps on.
struct resolve_req {
  resolve_req* next;
  const host_addr* address;
  const char* name;
  host_entry* result;
  bool done;
};

resolve_req* resolve_que_head = nullptr;
resolve_req* resolve_que_tail = nullptr;
// True from the creation of the task until it finds the queue empty, so at most one task serves
// the queue.
bool resolve_launch = false;
TID resolve_tid = nullptr;

void resolve_thread(void*) {
  resolve_tid = get_tid();
  i_lock_task(resolve_lock2);
  while (resolve_req* request = resolve_que_head) {
    resolve_que_head = request->next;
    // A tail left behind would point into the stack of a caller that may have returned, and the
    // next request would be linked to it.
    if (resolve_que_head == nullptr) resolve_que_tail = nullptr;
    i_unlock_task(resolve_lock2, "resolve_thread");
    resolve_running = true;
    host_entry* result = request->address != nullptr ? intr_gethostbyaddr_rr(*request->address)
                                                     : intr_gethostbyname_rr(request->name);
    resolve_running = false;
    i_lock_task(resolve_lock2);
    ++resolve_lookups;
    request->result = result;
    request->done = true;
    wakeup_task(request);
  }
  // Cleared under the same hold of the lock that found the queue empty, so a request appended
  // later starts a new task.
  resolve_launch = false;
  resolve_tid = nullptr;
  i_unlock_task(resolve_lock2, "resolve_thread");
}

}  // namespace

host_entry* resolve_request(const char* name, const host_addr* address) {
  resolve_req request{nullptr, address, name, nullptr, false};
  i_lock_task(resolve_lock2);
  if (resolve_que_tail != nullptr) {
    resolve_que_tail->next = &request;
  } else {
    resolve_que_head = &request;
  }
  resolve_que_tail = &request;
  if (!resolve_launch) {
    resolve_launch = true;
    create_task(resolve_thread, nullptr, 0, "resolve_thread");
  }
  // The sleep gives up the lock, so it is retaken before done is tested; a stray wake-up only
  // leads to another sleep.
  while (!request.done) {
    i_sleep_task(&request, resolve_lock2);
    i_lock_task(resolve_lock2);
  }
  i_unlock_task(resolve_lock2, "resolve_request");
  return request.result;
}

}  // namespace resolver_detail
