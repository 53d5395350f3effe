/*
 * Compares host addresses and converts IPv4 ones between a host-order integer and octets.
 */
#include "runtime/net/host_addr.h"

#include <cstring>

int cmp_HA(host_addr a, host_addr b) {
  if (a.kind != b.kind || a.length != b.length) return -1;
  // Clamped to the 16 bytes of the array, so an oversized length cannot read past it.
  std::size_t length = a.length <= sizeof a.address ? a.length : sizeof a.address;
  return std::memcmp(a.address, b.address, length) == 0 ? 0 : -1;
}

host_addr ha_from_ipv4(std::uint32_t ip) {
  host_addr address{};
  address.kind = 4;
  address.length = 4;
  address.address[0] = static_cast<std::uint8_t>(ip >> 24);
  address.address[1] = static_cast<std::uint8_t>(ip >> 16);
  address.address[2] = static_cast<std::uint8_t>(ip >> 8);
  address.address[3] = static_cast<std::uint8_t>(ip);
  return address;
}

std::uint32_t ha_to_ipv4(const host_addr& address) {
  // Widened before the shift: as a promoted int, an octet from 128 up would reach the sign bit.
  return static_cast<std::uint32_t>(address.address[0]) << 24 |
         static_cast<std::uint32_t>(address.address[1]) << 16 |
         static_cast<std::uint32_t>(address.address[2]) << 8 | address.address[3];
}
