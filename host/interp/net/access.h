// Access lists: which peers a listener's permission group admits, by
// address and mask, by domain-name suffix, or for every peer.
#pragma once

#include <cstdint>
#include <string>

struct access_entry {
  access_entry* next;
  std::uint32_t address;  // IPv4, first octet in the most significant byte; 0 for the other two
  std::uint32_t mask;
  std::string suffix;     // name entries only
  bool has_suffix;
  std::int32_t permission;  // 1 Allow, 0 Deny
};

struct access_list {
  access_entry* head;
  access_entry* tail;
};

enum : int { kAccessNoMatch = -1, kAccessDeny = 0, kAccessAllow = 1 };

// Appends an entry: an address entry when the address is not 0 (the
// suffix is ignored), else a name entry when a suffix is given, else a
// catch-all entry.
void insert_access_list(access_list* list, std::uint32_t address, std::uint32_t mask, const char* suffix,
                        std::int32_t permission);
// The permission of the first entry that matches the peer, kAccessNoMatch
// when none does. A name entry matches only when the peer's reverse
// look-up gives a name ending in the suffix (equal to it, or with a "."
// before it) that resolves forward to the peer's address.
int check_permission(const access_list* list, std::uint32_t peer);
void free_access_list(access_list* list);

// Whether a host name ends in the domain suffix (equal, or a "." before it).
bool name_has_suffix(const char* name, const std::string& suffix);
// The look-ups check_permission makes; tests replace them. Each answers
// the names or addresses found (empty when the look-up fails).
struct access_resolver {
  bool (*reverse)(std::uint32_t address, std::string* names, int max_names, int* count);
  bool (*forward_has)(const char* name, std::uint32_t address);
};
void set_access_resolver(const access_resolver* resolver);
