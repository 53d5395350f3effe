/*
 * Builds, compares and frees host entries. An entry starts with one reference and owns its name
 * copies and both arrays; the release that brings the count to zero frees them all. Names must
 * fill their array from index 0 without gaps, since counting, searching and freeing stop at the
 * first null.
 */
#include "runtime/net/host_entry.h"

#include "runtime/memory/d_alloc.h"

#include <cstring>

host_entry* new_host_entry(int name_count, int addr_count) {
  auto* entry = static_cast<host_entry*>(d_calloc(1, sizeof(host_entry)));
  entry->names = static_cast<char**>(d_calloc(name_count + 1, sizeof(char*)));
  entry->addr_count = addr_count;
  entry->addrs = static_cast<host_addr*>(d_calloc(addr_count > 0 ? addr_count : 1, sizeof(host_addr)));
  entry->references = 1;
  return entry;
}

void free_host_entry(host_entry* entry) {
  if (entry == nullptr) return;
  for (char** name = entry->names; *name != nullptr; ++name) d_f_ree(*name);
  d_f_ree(entry->names);
  d_f_ree(entry->addrs);
  d_f_ree(entry);
}

void host_entry_set_name(host_entry* entry, int index, const char* name) {
  std::size_t length = std::strlen(name);
  char* copy = static_cast<char*>(d_alloc(static_cast<std::int32_t>(length + 1)));
  std::memcpy(copy, name, length + 1);
  // The copy is made before the old name goes, so `name` may be the very string being replaced.
  if (entry->names[index] != nullptr) d_f_ree(entry->names[index]);
  entry->names[index] = copy;
  // The primary name shares the string of names[0]: it must follow each replacement, and
  // free_host_entry must not free it separately.
  if (index == 0) entry->name = copy;
}

int host_entry_name_count(const host_entry* entry) {
  int count = 0;
  while (entry->names[count] != nullptr) ++count;
  return count;
}

bool host_entry_has_name(const host_entry* entry, const char* name) {
  for (char** each = entry->names; *each != nullptr; ++each) {
    if (std::strcmp(*each, name) == 0) return true;
  }
  return false;
}

bool host_entry_has_addr(const host_entry* entry, const host_addr& address) {
  for (int i = 0; i < entry->addr_count; ++i) {
    if (cmp_HA(entry->addrs[i], address) == 0) return true;
  }
  return false;
}

bool host_entry_equal(const host_entry* a, const host_entry* b) {
  // Equal counts plus one-way containment decide, which relies on lists without repeats; flags and
  // stamp play no part.
  if (a->addr_count != b->addr_count) return false;
  if (host_entry_name_count(a) != host_entry_name_count(b)) return false;
  for (char** name = a->names; *name != nullptr; ++name) {
    if (!host_entry_has_name(b, *name)) return false;
  }
  for (int i = 0; i < a->addr_count; ++i) {
    if (!host_entry_has_addr(b, a->addrs[i])) return false;
  }
  return true;
}

void host_entry_retain(host_entry* entry) { ++entry->references; }

void host_entry_release(host_entry* entry) {
  if (entry != nullptr && --entry->references == 0) free_host_entry(entry);
}
