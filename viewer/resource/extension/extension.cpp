// Extension loads: the further data a loaded resource's type needs (for a
// coordinate system its children index), fetched in batches per server.
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"
#include "store/control/rcache.h"
#include "store/control/rcache_task.h"
#include "viewer/resource/loader/loader_internal.h"

#include <cstring>
#include <vector>

// The coordinate resources' reading of a children index; absent until
// that library is linked.
[[gnu::weak]] int load_children(resource_entry* entry, qn_sexp* index);

// The caller must hold the resource lock; res_end_op_extend is the form that takes it itself. A
// failure code also purges the request URL from the cache, provided the URL has a scheme.
void _res_end_op_extend(LOAD_RESOURCE_WORK* request, int code, resource_entry* entry, std::uint32_t clear) {
  request->state = code;
  if (code < 0 && request->url.scheme != nullptr) purge_rcache(lrw_url_text(request));
  if (entry != nullptr) {
    // Done is set for a failure code too, so a later request for this entry ends at once in
    // serve_extend_prepare instead of fetching again. The clear mask lets a caller drop further
    // flags in the same step.
    entry->flags |= kEntryExtensionDone;
    entry->flags &= ~(kEntryExtensionRunning | clear);
    wakeup_task(entry);
    rcache_invoke();
  }
  if (request->wake != nullptr) wakeup_task(request->wake);
}

void res_end_op_extend(LOAD_RESOURCE_WORK* request, int code, resource_entry* entry, std::uint32_t clear) {
  lock_res();
  _res_end_op_extend(request, code, entry, clear);
  // The pointer is copied under the lock and called after the unlock, so the completion runs
  // without the lock and the request is not read again.
  void (*completion)() = request->completion;
  unlock_res();
  if (completion != nullptr) completion();
}

// The 0 says only that the request was queued, not that the extension worked. The entry must have
// finished loading, or serve_extend_prepare panics, and the state must be kLrwLoading because that
// worker frees requests in other states unserved.
int lr_extend(resource_entry* entry, void (*completion)()) {
  LOAD_RESOURCE_WORK* request = new_lrw(nullptr);
  request->state = kLrwLoading;
  request->entry = entry;
  request->completion = completion;
  set_lrw_key(request, &entry->entry_url);
  insert_queue(&res_extend, &request->node, kInsertAlways);
  return 0;
}

const char* loading_coord(int, LOAD_RESOURCE_WORK* request) {
  free_url(&request->url);
  copy_url(&request->url, &request->entry->entry_url);
  // The children index is the entry URL with ".chi" appended to its file.
  const l_char* file = request->url.file != nullptr ? request->url.file : nullptr;
  int n = file != nullptr ? l_strlen(file) : 0;
  // Five extra codes hold the four of the suffix and the closing zero: "a.crd" has n = 5, so 10
  // codes are allocated for "a.crd.chi". A URL without a file gives n = 0 and just ".chi".
  auto* longer = static_cast<l_char*>(d_alloc(static_cast<std::int32_t>((n + 5) * sizeof(l_char))));
  for (int i = 0; i < n; ++i) longer[i] = file[i];
  const char suffix[] = ".chi";
  for (int i = 0; i < 5; ++i) longer[n + i] = static_cast<unsigned char>(suffix[i]);
  // The old text is freed only now because the loop above copies from it.
  if (request->url.file != nullptr) d_f_ree(request->url.file);
  request->url.file = longer;
  return "data";
}

int setup_coord(LOAD_RESOURCE_WORK* request) {
  // A weak function that was not linked has a null address, so this test must come before the
  // call.
  if (load_children == nullptr) return 0;
  return load_children(request->entry, request->meta);
}

namespace {

// Pushes at the front, so a batch 1, 2, 3 is handed on as 3, 2, 1.
void append(LOAD_RESOURCE_WORK** head, LOAD_RESOURCE_WORK* request) {
  request->batch = *head;
  *head = request;
}

bool serve_extend_prepare(SYS_QUEUE* queue, const l_char* key, int session) {
  LOAD_RESOURCE_WORK* batch = delete_res_queue_handle_max(queue, key, kLrwBatchMax);
  if (batch == nullptr) return false;
  LOAD_RESOURCE_WORK* data_list = nullptr;
  LOAD_RESOURCE_WORK* children_list = nullptr;
  for (LOAD_RESOURCE_WORK* r = batch; r != nullptr;) {
    // The link is read before it is cleared, since the branches below either free the request or
    // thread it into another list through the same field.
    LOAD_RESOURCE_WORK* next = r->batch;
    r->batch = nullptr;
    if (r->state != kLrwLoading) {
      free_lrw(r);
      r = next;
      continue;
    }
    resource_entry* entry = r->entry;
    lock_res();
    if ((entry->flags & kEntryLoadEnded) == 0) er_panic("_lr_extend_insert");
    if ((entry->flags & kEntryExtensionRunning) != 0) {
      unlock_res();
      free_lrw(r);
      r = next;
      continue;
    }
    if ((entry->flags & kEntryExtensionDone) != 0) {
      _res_end_op_extend(r, kLrwDone, entry, 0);
      unlock_res();
      free_lrw(r);
      r = next;
      continue;
    }
    // A write to the cache in progress finishes before the extension starts.
    while ((entry->flags & kEntryInCacheWrite) != 0) sleep_res(entry);
    // Set before the lock is released, so that another request for the entry finds the flag and is
    // dropped while this one is under way.
    entry->flags |= kEntryExtensionRunning;
    unlock_res();
    const res_type_entry* row = get_resource_type_by_no(nullptr, entry->type);
    if (row != nullptr && row->prepare != nullptr) {
      const char* mode = row->prepare(session, r);
      r->type_row = row;
      if (mode != nullptr && std::strcmp(mode, "data") == 0)
        append(&data_list, r);
      else if (mode != nullptr && std::strcmp(mode, "children") == 0)
        append(&children_list, r);
      else
        er_panic("ret_meta");
    } else {
      // A type without a prepare function has nothing to fetch. The entry is marked done with an
      // empty clear mask, so its cache flag stays as it is.
      res_end_op_extend(r, kLrwDone, entry, 0);
      free_lrw(r);
    }
    r = next;
  }
  if (data_list != nullptr) _load_meta_list_insert(session, &res_lp1, "data", 0, data_list, kInsertOrWait);
  if (children_list != nullptr)
    _load_meta_list_insert(session, &res_lp1, "children", 0, children_list, kInsertOrWait);
  return true;
}

bool serve_extend_reply(SYS_QUEUE* queue, const l_char* key, int session) {
  int found = 0;
  LOAD_RESOURCE_WORK* batch = __load_meta_list_delete(&found, session, queue, key, true);
  if (found == 0) return false;
  for (LOAD_RESOURCE_WORK* r = batch; r != nullptr; r = r->batch) {
    // Requests that are no longer loading are skipped here but still released with the whole batch
    // below.
    if (r->state != kLrwLoading) continue;
    if (r->type_row != nullptr && r->type_row->setup != nullptr) r->type_row->setup(r);
    // Done; the entry leaves the cache state so that it is written again.
    res_end_op_extend(r, kLrwDone, r->entry, kEntryInCache);
  }
  free_lrw_que_next(batch);
  return true;
}

}  // namespace

void _lr_extend_task1(void* queue) {
  lrw_worker_frame(static_cast<SYS_QUEUE*>(queue), serve_extend_prepare, true);
}

void _lr_extend_task2(void* queue) {
  lrw_worker_frame(static_cast<SYS_QUEUE*>(queue), serve_extend_reply, false);
}
