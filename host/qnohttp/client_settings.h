// Settings of the QNoHTTP client that the proxy builtins change.
#pragma once

#include <cstdint>

// Client open flags.
inline constexpr std::uint32_t kQoHKeepAlive = 0x20;
inline constexpr std::uint32_t kQoHChunked = 0x40;

// The open flags connect interpreters pass through an HTTP proxy:
// kQoHKeepAlive (the start value) or 0.
extern std::uint32_t http_proxy_keep_alive_mode;
