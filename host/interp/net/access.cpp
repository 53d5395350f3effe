// Access lists and the permission groups of listeners.
#include "host/interp/net/access.h"

#include "host/interp/interp_internal.h"
#include "runtime/net/resolver.h"

#include <cstring>

namespace {

// Decides whether a peer's IPv4 address may use a listener and under which permission group. Each
// group holds a linked list of entries, and both groups and entries are kept in insertion order
// because the first match decides. Address entries are settled by masking alone, while name
// entries go through the replaceable resolver held in a file-wide pointer, which by default asks
// the system's look-ups.
constexpr int kMaxNames = 8;

bool system_reverse(std::uint32_t address, std::string* names, int max_names, int* count) {
  *count = 0;
  host_entry* entry = r_gethostbyaddr(ha_from_ipv4(address));
  if (entry == nullptr) return false;
  if (entry->name != nullptr && *count < max_names) names[(*count)++] = entry->name;
  // Aliases equal to the main name are skipped, so a duplicate neither uses up one of the limited
  // places nor causes a second forward look-up.
  for (char** n = entry->names; n != nullptr && *n != nullptr && *count < max_names; ++n)
    if (entry->name == nullptr || std::strcmp(*n, entry->name) != 0) names[(*count)++] = *n;
  host_entry_release(entry);
  return *count > 0;
}

bool system_forward_has(const char* name, std::uint32_t address) {
  host_entry* entry = r_gethostbyname(name);
  if (entry == nullptr) return false;
  bool found = false;
  for (int i = 0; i < entry->addr_count && !found; ++i) found = ha_to_ipv4(entry->addrs[i]) == address;
  host_entry_release(entry);
  return found;
}

const access_resolver kSystemResolver = {&system_reverse, &system_forward_has};
const access_resolver* g_resolver = &kSystemResolver;

bool has_name_entries(const access_list* list) {
  for (const access_entry* e = list->head; e != nullptr; e = e->next)
    if (e->address == 0 && e->has_suffix) return true;
  return false;
}

}  // namespace

void set_access_resolver(const access_resolver* resolver) {
  // Only the pointer is kept, so a replacement must outlive its use; null restores the system
  // look-ups.
  g_resolver = resolver != nullptr ? resolver : &kSystemResolver;
}

bool name_has_suffix(const char* name, const std::string& suffix) {
  std::size_t n = std::strlen(name);
  // The length test keeps the pointer arithmetic below inside the name, and an empty suffix
  // matches nothing.
  if (suffix.empty() || n < suffix.size()) return false;
  if (std::strcmp(name + n - suffix.size(), suffix.c_str()) != 0) return false;
  // With suffix "example.org", "a.example.org" has a dot at index 13 - 11 - 1 = 1 and passes,
  // while "badexample.org" has a "d" at index 2 and fails.
  return n == suffix.size() || name[n - suffix.size() - 1] == '.';
}

void insert_access_list(access_list* list, std::uint32_t address, std::uint32_t mask, const char* suffix,
                        std::int32_t permission) {
  auto* e = new access_entry{};
  e->permission = permission;
  if (address != 0) {
    e->address = address & mask;
    e->mask = mask;
  } else if (suffix != nullptr) {
    e->suffix = suffix;
    e->has_suffix = true;
  }
  if (list->tail == nullptr)
    list->head = e;
  else
    list->tail->next = e;
  list->tail = e;
}

int check_permission(const access_list* list, std::uint32_t peer) {
  std::string names[kMaxNames];
  int count = 0;
  bool looked_up = false;
  bool have_names = false;
  for (const access_entry* e = list->head; e != nullptr; e = e->next) {
    if (e->address != 0) {
      if ((peer & e->mask) == e->address) return e->permission;
      continue;
    }
    if (!e->has_suffix) return e->permission;
    // The reverse look-up waits until a name entry is reached and runs at most once per call; if
    // it fails, name entries are passed over.
    if (!looked_up && has_name_entries(list)) {
      looked_up = true;
      have_names = g_resolver->reverse(peer, names, kMaxNames, &count);
    }
    if (!have_names) continue;
    for (int i = 0; i < count; ++i) {
      // Whoever runs the peer's address range chooses its reverse name, so the name counts only
      // once it resolves back to the peer. The cheap suffix test comes first to spare look-ups.
      if (name_has_suffix(names[i].c_str(), e->suffix) && g_resolver->forward_has(names[i].c_str(), peer))
        return e->permission;
    }
  }
  return kAccessNoMatch;
}

void free_access_list(access_list* list) {
  while (access_entry* e = list->head) {
    list->head = e->next;
    delete e;
  }
  // Appending tests the tail to detect an empty list, so a stale tail would make the next insert
  // write to a freed entry.
  list->tail = nullptr;
}

// ---- Permission groups ----

void new_permission_list(qn_interpreter* listener, qn_sexp* names) {
  auto* g = new permission_group{};
  g->names = names;
  if (listener->permission_tail == nullptr)
    listener->permission_head = g;
  else
    listener->permission_tail->next = g;
  listener->permission_tail = g;
}

permission_group* check_permission_list(qn_interpreter* listener, std::uint32_t address) {
  for (permission_group* g = listener->permission_head; g != nullptr; g = g->next) {
    // A temporary view that shares the group's entries and owns nothing.
    access_list list{g->head, g->tail};
    int answer = check_permission(&list, address);
    // A matching Deny refuses the peer at once, whatever later groups say.
    if (answer == kAccessDeny) return nullptr;
    if (answer != kAccessNoMatch) return g;
  }
  // A peer that no group matches gets the same null as a denied one.
  return nullptr;
}

void free_permission_list(qn_interpreter* qni) {
  while (permission_group* g = qni->permission_head) {
    qni->permission_head = g->next;
    access_list list{g->head, g->tail};
    free_access_list(&list);
    delete g;
  }
  qni->permission_tail = nullptr;
}
