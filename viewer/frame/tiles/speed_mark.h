// The per-server speed mark of the tile requests: one byte attached to
// the server-info entry of the server's host as its user data, 1 fast,
// 2 slow (0 right after attaching).
#pragma once

#include <cstdint>

enum : int {
  kSpeedNone = 0,
  kSpeedFast = 1,
  kSpeedSlow = 2,
};

// -1 when the host has no server-info entry; otherwise attaches a zeroed
// byte when the entry has none (one another task attached first is used),
// sets it to `value` when mask bit 0 is set, and answers 0.
int set_si_daviri(const char* host, int mask, int value);
// The host's mark (kSpeedNone without entry or byte) and, when asked, its
// measured throughput (0 unknown).
int get_si_daviri(const char* host, std::int32_t* throughput = nullptr);

// The size limit of a point-data request (bytes; -1 for none): a measured
// throughput above 16000 makes the server fast; a fast server has no
// limit; a slow one max(2 x throughput, 8000), but none for a tile that
// was too large once and whose split level is at most the request's top
// level. Without mark: none.
std::int32_t point_request_limit(int mark, std::int32_t throughput, std::int32_t estimated_seconds,
                                 std::int32_t split_level, std::int32_t top_level);
// The estimated seconds of a too-large reply: size / limit, at least 1.
std::int32_t large_estimate(std::int64_t size, std::int32_t limit);
