// The routing cache file "routing.rch" in the cache folder: a 32-bit store
// file (owner word 11, character set "UCS4", free room managed) holding
// resolved routes between coordinate URLs. Every integer is big-endian.
//
// Cache header, type 1025, length 28, at position 40:
//   offset size field
//   0      2    type 1025
//   2      2    length 28
//   4      8    version text "0.2", zero-terminated, zero padding behind
//   12     4    position of the URL tree's root record
//   16     4    position of the timer tree's root record
//   20     4    number of stored routes
//   24     4    flags: bit 0 write in progress
//
// Route, type 1026, one per stored route, at most 65535 bytes:
//   0      2    type 1026
//   2      2    length: 16 + the sizes of all URL texts
//   4      4    the route's state when stored (signed; resolved is 1)
//   8      4    modify time (program clock seconds)
//   12     4    update time: when the route was stored
//   16     ..   the path's URLs in order, each its 32-bit codes and a zero word
//
// URL list, type 1027, a chain of records together holding one element
// per stored route through the URL:
//   0      2    type 1027
//   2      2    length 8 + 12 x k
//   4      4    position of the next record of the chain; 0 in the last
//   8      ..   k elements (at most 2500 per record), 12 bytes each: route
//               position, the route's update time, flags (bit 0: the URL
//               is the route's first or last)
// Elements are ordered by update time, newest first, then by route
// position, highest first; no two hold the same time and position.
//
// URL tree (kind 513): key = position of the URL's first list record, then
// the URL with its zero word; ordered by the URL alone.
// Timer tree (kind 514): key = route position, update time; ordered by
// time, then position, unsigned: the smallest key is the oldest route.
//
// A new file: store header (0), free-list head (32), cache header (40),
// URL tree root (68), timer tree root (80): 92 bytes.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t kRtHeaderType = 1025;
inline constexpr std::uint16_t kRtRouteType = 1026;
inline constexpr std::uint16_t kRtListType = 1027;
inline constexpr std::uint16_t kRtHeaderLength = 28;
inline constexpr std::uint32_t kRtHeaderPosition = 40;
inline constexpr std::uint32_t kRtUrlTreeKind = 513;
inline constexpr std::uint32_t kRtTimerTreeKind = 514;
inline constexpr const char* kRtVersion = "0.2";
inline constexpr std::uint32_t kRtWriteInProgress = 1;
inline constexpr std::uint32_t kRtElementsPerRecord = 2500;
inline constexpr std::uint32_t kRtEndFlag = 1;

struct rt_header {
  std::uint32_t url_root = 0;
  std::uint32_t timer_root = 0;
  std::uint32_t routes = 0;
  std::uint32_t flags = 0;
};

struct rt_element {
  std::uint32_t position;
  std::uint32_t time;
  std::uint32_t flags;
};
