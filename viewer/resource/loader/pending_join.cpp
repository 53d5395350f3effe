// Joining a load under way from outside the loader: a meta fetch for a URL
// the loader is loading waits for that load instead of asking the server a
// second time. The loader's own workers never wait here: the load they
// would wait for may be queued behind the very worker that asks.
#include "runtime/scheduler/task.h"
#include "viewer/resource/loader/loader_internal.h"
#include "viewer/resource/meta/load_meta.h"

#include <algorithm>
#include <vector>

namespace {

// The tasks running a worker frame now (one per queue and key).
std::vector<TID> worker_tasks;

bool running_a_worker() {
  return std::find(worker_tasks.begin(), worker_tasks.end(), get_tid()) != worker_tasks.end();
}

}  // namespace

void enter_lrw_worker() { worker_tasks.push_back(get_tid()); }

void leave_lrw_worker() {
  auto it = std::find(worker_tasks.begin(), worker_tasks.end(), get_tid());
  if (it != worker_tasks.end()) worker_tasks.erase(it);
}

bool join_pending_load(const l_char* url_text) {
  if (url_text == nullptr || running_a_worker()) return false;
  std::u32string url;
  for (const l_char* p = url_text; *p != 0; ++p) url += static_cast<char32_t>(*p);
  lock_res();
  LOAD_RESOURCE_WORK* first = _search_first_list(url, 0);
  if (first == nullptr) first = _search_first_list(url, 1);
  if (first == nullptr) {
    unlock_res();
    return false;
  }
  // A request of its own, joined to the first one: the first one's end
  // hands it the state and wakes it, whichever stage it is in now.
  LOAD_RESOURCE_WORK* joined = new_lrw(nullptr);
  joined->kind = first->kind;
  joined->state = kLrwLoading;
  joined->wake = joined;
  joined->next_joined = first->first_joined;
  first->first_joined = joined;
  while (joined->state == kLrwLoading) sleep_res(joined);
  unlock_res();
  free_lrw(joined);
  return true;
}

void install_meta_join() { set_meta_pending_wait(join_pending_load); }
