#include "runtime/url/host_services.h"

#include "runtime/net/netutils.h"
#include "runtime/net/resolver.h"

namespace {

// The site is fixed by the language core, which installs its own function.
const l_char* no_site_name() { return nullptr; }

void loopback_site_address(host_addr* out) { getHA_v4(out, 0x7F000001u); }

// Through the resolver task and its cache; the entry is given back as soon
// as its addresses are copied.
int resolve_with_resolver(const char* name, host_addr* out, int capacity) {
  host_entry* entry = r_gethostbyname(name);
  if (entry == nullptr) return -1;
  int count = 0;
  for (; count < entry->addr_count && count < capacity; ++count) out[count] = entry->addrs[count];
  host_entry_release(entry);
  return count;
}

url_host_services installed = default_url_host_services();

}  // namespace

url_host_services default_url_host_services() {
  return url_host_services{&no_site_name, &loopback_site_address, &resolve_with_resolver, &get_localdomainname};
}

url_host_services set_url_host_services(const url_host_services& services) {
  const url_host_services previous = installed;
  installed = services;
  return previous;
}

const url_host_services& get_url_host_services() { return installed; }
