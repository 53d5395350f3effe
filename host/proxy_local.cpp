#include "host/proxy_local.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/url/host_services.h"

#include <cstdio>
#include <cstring>

bool is_local_host(const char* host) {
  if (std::strcmp(host, "localhost") == 0 || std::strcmp(host, "127.0.0.1") == 0) return true;
  const url_host_services& services = get_url_host_services();
  const char* site_name = n_string(std_cm, services.site_name());
  if (site_name != nullptr && std::strcmp(host, site_name) == 0) return true;
  host_addr site;
  services.site_address(&site);
  if (site.kind != kHostAddrIPv4) return false;
  char dotted[16];
  std::snprintf(dotted, sizeof dotted, "%i.%i.%i.%i", site.address[0], site.address[1], site.address[2],
                site.address[3]);
  return std::strcmp(host, dotted) == 0;
}
