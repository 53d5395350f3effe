// Host address records as URLs and host comparisons make them.
#pragma once

#include "runtime/net/host_addr.h"

#include <cstdint>

constexpr std::uint16_t kHostAddrNone = 0;
constexpr std::uint16_t kHostAddrIPv4 = 4;

// The record for an IPv4 address given as a number (0x7F000001 for
// 127.0.0.1); address 0 gives the empty record (kind and length 0).
// Answers `out`.
host_addr* getHA_v4(host_addr* out, std::uint32_t ipv4);
