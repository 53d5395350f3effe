// What the URL and proxy layers need to know about this machine and the
// network, as replaceable functions: the site's name and address (kept by
// the language core), host-name resolution (the resolver task) and the
// local domain (the TCP layer). The owners of those services install their
// functions at start-up; until then the defaults below answer, and tests
// install fakes.
#pragma once

#include "runtime/lstring.h"
#include "runtime/url/host_addr.h"

struct url_host_services {
  // This site's name, or null while none is known. The text belongs to the
  // provider.
  const l_char* (*site_name)();
  // This site's address.
  void (*site_address)(host_addr* out);
  // Stores up to `capacity` addresses of `name` (byte text) through `out`
  // and answers how many it found, or -1 when the name does not resolve.
  int (*resolve)(const char* name, host_addr* out, int capacity);
  // The local domain name as byte text, or null when there is none.
  const char* (*local_domain)();
};

// Defaults: no site name (until the language core installs its own),
// site address 127.0.0.1, names through the resolver task, the TCP layer's
// local domain.
url_host_services default_url_host_services();
// Installs `services` (every function must be set) and answers the ones it
// replaces.
url_host_services set_url_host_services(const url_host_services& services);
const url_host_services& get_url_host_services();

// Most addresses of one name that the comparisons look at.
constexpr int kMaxResolvedAddresses = 32;
