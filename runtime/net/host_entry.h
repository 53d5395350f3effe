// What the resolver knows of one host: its names and its addresses, or the
// record that a look-up of the name (or address) failed.
//
// Entries are reference-counted: the resolver cache holds one reference,
// and every entry handed to a caller carries one more, which the caller
// gives back with host_entry_release when done with it. An entry therefore
// stays valid for as long as its user needs it, however long a connect
// waits and however many entries the cache drops meanwhile.
#pragma once

#include "runtime/net/host_addr.h"

#include <cstdint>

enum : std::uint32_t {
  HE_KEEP = 0x1,             // never ages out of the cache (a "loghost")
  HE_FAILED = 0x10000,       // a cached failure
  HE_IN_PROGRESS = 0x20000,  // a look-up for it is under way
};

struct host_entry {
  host_entry* next;          // cache link, newest first
  std::uint32_t flags;
  char* name;                // the primary name (the first), or null
  char** names;              // null-terminated
  std::int32_t addr_count;
  host_addr* addrs;
  std::uint32_t stamp;       // monotonic seconds of its look-up
  std::int32_t references;
};

// Room for `name_count` names (plus the terminator) and `addr_count`
// addresses, all empty; flags 0, no primary name, one reference.
host_entry* new_host_entry(int name_count, int addr_count);
// Frees the names, both arrays and the entry, whatever its references.
void free_host_entry(host_entry* entry);

// Sets name `index` to a copy of `name` (the first also becomes the primary
// name).
void host_entry_set_name(host_entry* entry, int index, const char* name);
// The number of names.
int host_entry_name_count(const host_entry* entry);
bool host_entry_has_name(const host_entry* entry, const char* name);
bool host_entry_has_addr(const host_entry* entry, const host_addr& address);
// The same names and addresses, in any order.
bool host_entry_equal(const host_entry* a, const host_entry* b);

// One more user of the entry / one user fewer (the last frees it).
void host_entry_retain(host_entry* entry);
void host_entry_release(host_entry* entry);
