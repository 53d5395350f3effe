// Submitting request lists and waiting for them.
#include "runtime/system/panic.h"
#include "viewer/resource/loader/loader_internal.h"

namespace {

bool any_in_state(LOAD_RESOURCE_WORK* list, int a, int b) {
  for (LOAD_RESOURCE_WORK* r = list; r != nullptr; r = r->next)
    if (r->state == a || r->state == b) return true;
  return false;
}

// A request in state 0 whose entry has not ended its initial load (it is
// loading through another path), or null. With `disposal`, requests whose
// disposal value equals their state are not waited for.
resource_entry* entry_still_loading(LOAD_RESOURCE_WORK* list, bool disposal) {
  for (LOAD_RESOURCE_WORK* r = list; r != nullptr; r = r->next) {
    if (r->state != kLrwDone || r->entry == nullptr) continue;
    if (disposal && r->disposal != 0 && r->disposal == r->state) continue;
    if ((r->entry->flags & kEntryLoadEnded) == 0) return r->entry;
  }
  return nullptr;
}

// Waits with res_lock held until no request of the list is queued or
// joined and every entry found has ended its initial load.
void _wait_list(LOAD_RESOURCE_WORK* list, bool disposal) {
  while (any_in_state(list, kLrwLoading, kLrwJoined)) sleep_res(list->wake != nullptr ? list->wake : list);
  while (resource_entry* entry = entry_still_loading(list, disposal)) sleep_res(entry);
}

}  // namespace

void load_resource_list(LOAD_RESOURCE_WORK* list, int priority_offset, int wait) {
  if (list == nullptr) return;
  for (LOAD_RESOURCE_WORK* r = list; r != nullptr; r = r->next) {
    if (r->url.scheme == nullptr) {
      r->state = kLrwNoScheme;
      continue;
    }
    resource_entry* entry = search_resource_by_entry(&r->url);
    if (entry != nullptr) {
      r->state = kLrwDone;
      r->entry = entry;
    } else {
      r->state = kLrwLoading;
    }
    r->meta = nullptr;
    r->wake = list;
    r->priority = get_que_pri(&r->url);
    set_lrw_key(r, &r->url);
    if (r->kind == 1) {
      r->priority = 1;
      if (loader_unit_known(lrw_url_text(r))) r->state = kLrwDone;
    } else if (r->kind != 0) {
      er_panic("load_resource_list");
    }
    r->priority += priority_offset;
    if (r->state == kLrwLoading) {
      lock_res();
      if (LOAD_RESOURCE_WORK* first = _search_first_list(lrw_url_text(r), r->kind)) {
        // The one fetch serves both: it goes as early as the more urgent
        // of the two asks (the stages pick by priority when they take).
        if (r->priority < first->priority) first->priority = r->priority;
        r->next_joined = first->first_joined;
        first->first_joined = r;
        r->state = kLrwJoined;
      } else {
        _insert_first_list(r);
      }
      unlock_res();
    }
  }
  lock_res();
  for (LOAD_RESOURCE_WORK* r = list; r != nullptr; r = r->next) {
    if (r->state == kLrwLoading)
      insert_queue(&res_q0, &r->node, kInsertAlways);
    else if (r->state == kLrwJoined)
      r->state = kLrwLoading;
  }
  if (wait != 0) _wait_list(list, false);
  unlock_res();
}

resource_entry* load_resource(int, const url_t* url, int priority_offset) {
  LOAD_RESOURCE_WORK* request = new_lrw(nullptr);
  copy_url(&request->url, url);
  request->state = kLrwLoading;
  load_resource_list(request, priority_offset, 1);
  resource_entry* entry = request->state == kLrwDone ? request->entry : nullptr;
  free_lrw_req_next(request);
  return entry;
}

void wait_setup_resource(LOAD_RESOURCE_WORK* list) {
  if (list == nullptr) return;
  lock_res();
  _wait_list(list, true);
  unlock_res();
}
