// Name look-ups under the resolver, guarded by the connection blacklist
// (slot 0), over a permanent table of every host found so far; and what
// the program knows of its own host.
#pragma once

#include "runtime/net/host_addr.h"
#include "runtime/net/host_entry.h"

#include <cstdint>

struct SEM;
struct bl_entry;

// Serialises the blacklist's background retries of look-ups (17).
extern SEM* netutils_lock;

// Creates netutils_lock and empties the permanent host table.
void init_netutils();

// A new host_entry for the name, or null when the look-up failed or the
// name's look-ups are refused by the blacklist.
host_entry* intr_gethostbyname_rr(const char* name);
// The same for an IPv4 address (reverse look-up). Another kind stops the
// program.
host_entry* intr_gethostbyaddr_rr(host_addr address);

// Nothing to open or close on this platform: 0.
int sethostent_rr();
int endhostent_rr();

// 127.0.0.1 as a 32-bit number in host order.
std::uint32_t get_localhostip();
// Copies the local host name (the name of 127.0.0.1, looked up once and
// kept) into `buffer`, writing at most 100 bytes with the terminator;
// returns the buffer.
char* get_localhostname(char* buffer);
// No local domain on this platform: null.
const char* get_localdomainname();

// The permanent table's entries (for tests and diagnostics).
int host_table_size();
