/*
 * Keeps the cached host entries in one singly linked list, searched from the head by name or by
 * address. A search that finds an entry remembers its predecessor, and a removal uses that to
 * unlink without a second walk. Insertion first removes the entries that overlap the new one, and
 * ageing drops the old ones through the same removal.
 */
#include "runtime/net/resolver_internal.h"

#include "runtime/scheduler/sleep_wake.h"

namespace resolver_detail {
namespace {

host_entry* resolv_cache = nullptr;
// The entry before the last match, a hint for unlinking.
host_entry* prev_cache = nullptr;

void delete_host_entry(host_entry* entry) {
  // Ageing removes entries without a search, so the hint is tested first; when it does not fit,
  // the list is walked from the head.
  if (prev_cache != nullptr && prev_cache->next == entry) {
    prev_cache->next = entry->next;
  } else {
    for (host_entry** link = &resolv_cache; *link != nullptr; link = &(*link)->next) {
      if (*link == entry) {
        *link = entry->next;
        break;
      }
    }
  }
  // The removed entry may itself be the hint, which would dangle once it is freed.
  prev_cache = nullptr;
  entry->next = nullptr;
  // Tasks waiting for a look-up of this entry search again.
  wakeup_task(entry);
  host_entry_release(entry);
}

template <typename Match>
host_entry* find(Match match) {
  host_entry* before = nullptr;
  for (host_entry* entry = resolv_cache; entry != nullptr; before = entry, entry = entry->next) {
    if (match(entry)) {
      prev_cache = before;
      return entry;
    }
  }
  return nullptr;
}

}  // namespace

host_entry* find_by_name(const char* name) {
  return find([name](host_entry* entry) { return host_entry_has_name(entry, name); });
}

host_entry* find_by_addr(const host_addr& address) {
  return find([&address](host_entry* entry) { return host_entry_has_addr(entry, address); });
}

host_entry* replace_host_entry(host_entry* entry) {
  if (entry->name != nullptr) {
    host_entry* same = find_by_name(entry->name);
    if (same != nullptr && host_entry_equal(same, entry)) {
      free_host_entry(entry);
      return same;
    }
  }
  for (char** name = entry->names; *name != nullptr; ++name) {
    while (host_entry* holder = find_by_name(*name)) delete_host_entry(holder);
  }
  for (int i = 0; i < entry->addr_count; ++i) {
    while (host_entry* holder = find_by_addr(entry->addrs[i])) delete_host_entry(holder);
  }
  entry->next = resolv_cache;
  resolv_cache = entry;
  return entry;
}

void age_cache(std::uint32_t max_age) {
  std::uint32_t at = now();
  host_entry* entry = resolv_cache;
  while (entry != nullptr) {
    host_entry* next = entry->next;
    // With a limit of 3600, an entry aged 3600 s stays and one aged 3601 s goes.
    if ((entry->flags & HE_KEEP) == 0 && at - entry->stamp > max_age) delete_host_entry(entry);
    entry = next;
  }
}

int cache_size() {
  int count = 0;
  for (host_entry* entry = resolv_cache; entry != nullptr; entry = entry->next) ++count;
  return count;
}

}  // namespace resolver_detail
