// Writing loaded resources into the resource cache, on the disk cache task.
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "store/rcache/rs_cache.h"
#include "viewer/resource/loader/loader_internal.h"
#include "viewer/resource/serialise/rs_forms.h"

namespace {

int pauses_made = 0;
int writes_made = 0;

// Loaded, not failed, unit not defaulted, not in the cache, no extension
// under way.
constexpr std::uint32_t kWriteMask = kEntryLoadEnded | kEntryLoadFailed | kEntryUnitDefaulted | kEntryInCache |
                                     kEntryExtensionRunning;

resource_entry* _next_to_write(int chain) {
  for (resource_entry* e = res_no_hash_table[chain]; e != nullptr; e = e->next_by_no)
    if ((e->flags & kWriteMask) == kEntryLoadEnded) return e;
  return nullptr;
}

void write_entry(resource_entry* entry) {
  rs_cache_request request;
  request.entry = entry;
  if (entry->pending_data != nullptr) request.data = rs_form_file_bytes(entry->pending_data);
  set_rs_resource_cache(&request);
  entry->pending_data = nullptr;
}

}  // namespace

void resource_cache_invoke() {
  if (res_no_hash_table == nullptr) return;
  int written = 0;
  int next_pause = 1;
  int stride = 1;
  for (int chain = 0; chain < kResHashSize; ++chain) {
    for (;;) {
      lock_res();
      resource_entry* entry = _next_to_write(chain);
      if (entry == nullptr) {
        unlock_res();
        break;
      }
      entry->flags |= kEntryInCacheWrite;
      unlock_res();
      write_entry(entry);
      ++writes_made;
      lock_res();
      entry->flags &= ~kEntryInCacheWrite;
      // Marked written even when the store failed: it is not retried for ever.
      entry->flags |= kEntryInCache;
      wakeup_task(entry);
      unlock_res();
      // Paced: a pause after 1 write, then after 2 more, 4 more, ...
      if (++written == next_pause) {
        sleep_sec(1);
        ++pauses_made;
        stride *= 2;
        next_pause += stride;
      }
    }
  }
  flush_rs_cache();
}

int cache_write_pauses() { return pauses_made; }
int cache_writes() { return writes_made; }
