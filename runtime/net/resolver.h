// The host-name resolver: a cache of host entries that answers at once, and
// one resolver task that performs the look-ups the cache misses, one after
// the other. Callers wait for their turn in two classes, so that a look-up
// running long (class 1) gives way to new ones (class 0). Failed look-ups
// are cached too; entries age out after an hour.
#pragma once

#include "runtime/net/host_addr.h"
#include "runtime/net/host_entry.h"

struct SEM;

// Creates resolve_lock2 (19, guarding everything here), resolve_lock (18)
// and the hourly ageing tick.
void init_resolve();

// The entry for the name (or address, a reverse look-up), from the cache or
// newly looked up; null when the look-up failed, now or within the hour.
// The caller holds a reference to the entry it receives and gives it back
// with host_entry_release.
host_entry* r_gethostbyname(const char* name);
host_entry* r_gethostbyaddr(host_addr address);

// Prints "aboat_resolve_request" while a look-up runs: a running look-up
// cannot be interrupted on this platform.
void aboat_resolve_request(void* unused = nullptr);

// For tests and diagnostics.
int resolver_cache_size();
// Look-ups the resolver task has performed.
unsigned resolver_task_lookups();
