// Deciding whether host names and addresses designate the same machine,
// resolving names where the texts alone cannot tell.
#include "runtime/charcode/code_manager.h"
#include "runtime/url/host_compare.h"
#include "runtime/url/host_services.h"

#include <cstring>

namespace {

constexpr int kSameHost = 0;
constexpr int kOtherHost = 1;
// Nonzero like kOtherHost, so a caller that tests only for 0, as url_cmp does, takes an
// unresolvable name for a different host.
constexpr int kUnresolved = -1;

struct resolved_name {
  host_addr addresses[kMaxResolvedAddresses];
  int count;
};

// False when the name does not resolve.
bool resolve(const char* name, resolved_name* out) {
  out->count = get_url_host_services().resolve(name, out->addresses, kMaxResolvedAddresses);
  // The count comes from a replaceable function; clamping it keeps the loops over addresses inside
  // the array.
  if (out->count > kMaxResolvedAddresses) out->count = kMaxResolvedAddresses;
  // Zero addresses still count as resolved, so such a name ends as kOtherHost, not kUnresolved.
  return out->count >= 0;
}

bool holds(const resolved_name& name, const host_addr& address) {
  for (int i = 0; i < name.count; ++i) {
    if (cmp_HA(name.addresses[i], address) == 0) return true;
  }
  return false;
}

// Only one side has a name: this site's name with its address, or an
// address of the name.
int compare_name_with_address(const char* name, const host_addr* address) {
  // Trying the site's own name and address first can settle the match without a lookup.
  if (localhostcmp(address, name) == 0) return kSameHost;
  resolved_name resolved;
  if (!resolve(name, &resolved)) return kUnresolved;
  return holds(resolved, *address) ? kSameHost : kOtherHost;
}

// Byte-equal names match without a lookup, even if they would not resolve. Otherwise one shared
// address is enough: {A, B} and {B, C} are the same host.
int compare_names(const char* name1, const char* name2) {
  if (std::strcmp(name1, name2) == 0) return kSameHost;
  resolved_name first;
  resolved_name second;
  if (!resolve(name1, &first) || !resolve(name2, &second)) return kUnresolved;
  for (int i = 0; i < first.count; ++i) {
    if (holds(second, first.addresses[i])) return kSameHost;
  }
  return kOtherHost;
}

}  // namespace

int localhostcmp(const host_addr* address, const char* name) {
  const url_host_services& services = get_url_host_services();
  host_addr site;
  services.site_address(&site);
  if (cmp_HA(*address, site) != 0) return kOtherHost;
  const char* site_name = n_string(std_cm, services.site_name());
  return site_name != nullptr && name != nullptr && std::strcmp(site_name, name) == 0 ? kSameHost : kOtherHost;
}

int hostcmp(const char* name1, const host_addr* address1, const char* name2, const host_addr* address2) {
  // An address is read only for a side without a name, and only when the other side has one or
  // both lack names. With two names, neither address is looked at.
  if (name1 == nullptr && name2 == nullptr) return cmp_HA(*address1, *address2) == 0 ? kSameHost : kOtherHost;
  if (name1 != nullptr && name2 != nullptr) return compare_names(name1, name2);
  if (name1 != nullptr) return compare_name_with_address(name1, address2);
  return compare_name_with_address(name2, address1);
}

int _cmp_server(const l_char* host1, const l_char* host2) {
  if (host1 == nullptr && host2 == nullptr) return kSameHost;
  host_addr site;
  // The site's address is passed beside both names, so whichever side has no name is compared as
  // this site.
  get_url_host_services().site_address(&site);
  return hostcmp(n_string(std_cm, host1), &site, n_string(std_cm, host2), &site);
}
