// A host address as the program passes it around by value: 20 bytes, the
// kind (4 for IPv4, 0 for none), the length of the address and the address
// bytes, first octet first.
#pragma once

#include <cstdint>

struct host_addr {
  std::uint16_t kind;
  std::uint16_t length;
  std::uint8_t address[16];
};
static_assert(sizeof(host_addr) == 20, "host_addr is passed as 20 bytes");

// 0 when kind, length and the first `length` address bytes agree, else -1.
int cmp_HA(host_addr a, host_addr b);

// An IPv4 host_addr for a 32-bit address in host order (0x7f000001 is
// 127.0.0.1), and back.
host_addr ha_from_ipv4(std::uint32_t ip);
std::uint32_t ha_to_ipv4(const host_addr& address);
