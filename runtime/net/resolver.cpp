#include "runtime/net/resolver.h"

#include "platform/clock.h"
#include "runtime/scheduler/lock.h"
#include "runtime/net/resolver_internal.h"
#include "runtime/system/panic.h"
#include "runtime/queues/tick.h"

#include <cstdio>
#include <cstring>

namespace resolver_detail {

SEM* resolve_lock2 = nullptr;
extern unsigned resolve_lookups;

std::uint32_t now() { return platform::mono_seconds(); }

}  // namespace resolver_detail

using namespace resolver_detail;

namespace {

constexpr int kResolveLockNumber = 18;
constexpr int kResolveLock2Number = 19;
constexpr int kAgeSeconds = 3600;

SEM* resolve_lock = nullptr;  // kept for the lock registry; nothing takes it

void resolv_tick(std::intptr_t) {
  i_lock_task(resolve_lock2);
  age_cache(kAgeSeconds);
  i_unlock_task(resolve_lock2, "resolv_tick");
}

host_entry* failed_entry(const char* name, const host_addr* address) {
  host_entry* entry = new_host_entry(name != nullptr ? 1 : 0, address != nullptr ? 1 : 0);
  if (name != nullptr) host_entry_set_name(entry, 0, name);
  if (address != nullptr) entry->addrs[0] = *address;
  entry->flags |= HE_FAILED;
  return entry;
}

// The host table keeps a host under the name with which its address was
// first found, so a look-up of another name of the same host may answer
// an entry without the name asked for. The name is added, so that the next
// look-up of it is a cache hit.
host_entry* with_name(host_entry* entry, const char* name) {
  if (name == nullptr || host_entry_has_name(entry, name)) return entry;
  int count = host_entry_name_count(entry);
  host_entry* named = new_host_entry(count + 1, entry->addr_count);
  named->flags = entry->flags;
  for (int i = 0; i < count; ++i) host_entry_set_name(named, i, entry->names[i]);
  host_entry_set_name(named, count, name);
  for (int i = 0; i < entry->addr_count; ++i) named->addrs[i] = entry->addrs[i];
  free_host_entry(entry);
  return named;
}

// The caller's reference to a cached entry, or null for a cached failure.
host_entry* hand_out(host_entry* entry) {
  if ((entry->flags & HE_FAILED) != 0) return nullptr;
  host_entry_retain(entry);
  return entry;
}

host_entry* resolve(const char* name, const host_addr* address) {
  i_lock_task(resolve_lock2);
  host_entry* cached = name != nullptr ? find_by_name(name) : find_by_addr(*address);
  if (cached != nullptr) {
    host_entry* result = hand_out(cached);
    i_unlock_task(resolve_lock2, "r_gethostby");
    return result;
  }
  resolve_turn turn{};
  enter_turn(&turn);
  host_entry* looked_up = nullptr;
  while (turn.state == TURN_ADMITTED) {
    i_unlock_task(resolve_lock2, "r_gethostby");
    looked_up = resolve_request(name, address);
    i_lock_task(resolve_lock2);
    if (!exit_turn(&turn)) break;
    // Pre-empted and admitted again: this look-up is done once more.
    if (looked_up != nullptr) free_host_entry(looked_up);
    looked_up = nullptr;
  }
  if (turn.state == TURN_EXPIRED && looked_up != nullptr) {
    free_host_entry(looked_up);
    looked_up = nullptr;
  }
  std::uint32_t stamp = now();
  looked_up = looked_up != nullptr ? with_name(looked_up, name) : failed_entry(name, address);
  looked_up->stamp = stamp;
  host_entry* in_cache = replace_host_entry(looked_up);
  if (in_cache == nullptr) er_panic("RHE");
  in_cache->stamp = stamp;
  host_entry* result = hand_out(in_cache);
  i_unlock_task(resolve_lock2, "r_gethostby");
  return result;
}

}  // namespace

void init_resolve() {
  i_new_lock(&resolve_lock2, kResolveLock2Number);
  i_new_lock(&resolve_lock, kResolveLockNumber);
  new_tick(resolv_tick, kAgeSeconds, 0);
}

host_entry* r_gethostbyname(const char* name) { return resolve(name, nullptr); }

host_entry* r_gethostbyaddr(host_addr address) { return resolve(nullptr, &address); }

void aboat_resolve_request(void*) {
  if (resolve_running) std::fprintf(stderr, "aboat_resolve_request\n");
}

int resolver_cache_size() {
  i_lock_task(resolve_lock2);
  int size = cache_size();
  i_unlock_task(resolve_lock2, "resolver_cache_size");
  return size;
}

unsigned resolver_task_lookups() { return resolve_lookups; }
