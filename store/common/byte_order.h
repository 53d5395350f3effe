// Store files are big-endian throughout. Records are built and read in host
// order and converted in place just before writing and just after reading;
// the conversions swap only on a little-endian host.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// True when the host is little-endian, so that file order differs from
// host order; known when compiling, so the store needs no start-up call.
inline constexpr bool kHostIsLittleEndian = std::endian::native == std::endian::little;

inline std::uint16_t swap_if_needed(std::uint16_t v) { return kHostIsLittleEndian ? __builtin_bswap16(v) : v; }
inline std::uint32_t swap_if_needed(std::uint32_t v) { return kHostIsLittleEndian ? __builtin_bswap32(v) : v; }
inline std::uint64_t swap_if_needed(std::uint64_t v) { return kHostIsLittleEndian ? __builtin_bswap64(v) : v; }

// Big-endian fields at arbitrary (unaligned) addresses.
inline std::uint16_t get_be16(const void* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return swap_if_needed(v);
}
inline std::uint32_t get_be32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return swap_if_needed(v);
}
inline std::uint64_t get_be64(const void* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return swap_if_needed(v);
}
inline void put_be16(void* p, std::uint16_t v) {
  v = swap_if_needed(v);
  std::memcpy(p, &v, 2);
}
inline void put_be32(void* p, std::uint32_t v) {
  v = swap_if_needed(v);
  std::memcpy(p, &v, 4);
}
inline void put_be64(void* p, std::uint64_t v) {
  v = swap_if_needed(v);
  std::memcpy(p, &v, 8);
}

// In-place conversion of a field between host and file order (the same
// swap serves both directions).
template <class T>
inline void swap_field(T* field) {
  *field = swap_if_needed(*field);
}
