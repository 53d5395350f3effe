// Loopback addresses and ports for the network tests.
#pragma once

#include <cstdint>

namespace keldar_test {

constexpr std::uint32_t kLoopback = 0x7f000001;

// A loopback port on which nothing listens (bound for a moment by the
// system's choice, then let go).
std::uint16_t closed_port();

}  // namespace keldar_test
