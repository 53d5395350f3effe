/*
 * Builds an address record in the caller's storage, all zero bytes for address 0.
 */
#include "runtime/url/host_addr.h"

#include <cstring>

host_addr* getHA_v4(host_addr* out, std::uint32_t ipv4) {
  if (ipv4 == 0) {
    std::memset(out, 0, sizeof *out);
  } else {
    *out = ha_from_ipv4(ipv4);
  }
  return out;
}
