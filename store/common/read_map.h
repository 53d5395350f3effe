// A read-only shared mapping of a store file, through which the trees read
// their records without a system call each. It sees every write made to the
// file (the kernel keeps one page cache for both), and is only ever read
// below the length the file had when it was mapped, lowered at once when
// the store itself cuts the file, so that no page past the end is touched.
#pragma once

#include <cstdint>

struct read_map {
  unsigned char* base = nullptr;
  std::uint64_t mapped = 0;  // bytes mapped from base
  std::uint64_t length = 0;  // of those, the ones known to lie inside the file
};

// Copies count bytes at the offset when they lie inside the file, mapping
// the file anew when it has grown past the mapping; false when they do not
// (the caller then reads through the system).
bool read_map_copy(read_map* map, int fd, std::uint64_t offset, void* out, std::uint64_t count);
// The file is being cut to `length`: nothing at or past it is read again
// through the mapping.
void read_map_cut(read_map* map, std::uint64_t length);
void read_map_release(read_map* map);
