// A shared mapping of a store file, through which the trees read their
// records and the store writes the records that lie inside the file,
// without a system call each. It sees every write made to the file and
// every write made through it reaches the file at once (the kernel keeps
// one page cache for both), so a process killed after a write through the
// mapping leaves the same bytes a pwrite would have left. It is mapped
// with room to spare behind the file's end, but only ever touched below
// `length`, the bytes known to lie inside the file: a page past the end
// would stop the process with a bus error. The length is raised when the
// file is seen or made to grow, and lowered before the store cuts the file.
// Writes go through the mapping only below `filled`, the bytes known to hold
// no hole: writing into a hole through a mapping makes the kernel find the
// room at the page fault, and on a full disk that fault stops the process
// with a bus error where a pwrite would have returned an error. A file
// opened read-only is mapped for reading only.
#pragma once

#include <cstdint>

struct read_map {
  unsigned char* base = nullptr;
  std::uint64_t mapped = 0;  // bytes mapped from base
  std::uint64_t length = 0;  // of those, the ones known to lie inside the file
  std::uint64_t filled = 0;  // of those, the ones known to hold no hole
  bool writable = false;     // mapped for writing too
};

// Copies count bytes at the offset when they lie inside the file, mapping
// the file anew when it has grown past the mapping; false when they do not
// (the caller then reads through the system).
bool read_map_copy(read_map* map, int fd, std::uint64_t offset, void* out, std::uint64_t count);
// Whether count bytes at the offset may be written through the mapping:
// below the filled length of a writable mapping.
bool read_map_writable(const read_map* map, std::uint64_t offset, std::uint64_t count);
// Copies count bytes into the file at the offset when they may be written
// through the mapping; false when they may not (the caller then writes
// through the system). Never changes the file's length.
bool read_map_store(read_map* map, std::uint64_t offset, const void* bytes, std::uint64_t count);
// The file has been made at least `length` long: the bytes below it may be
// read through the mapping, mapped anew when they lie past it.
void read_map_grow(read_map* map, int fd, std::uint64_t length);
// The same, and the bytes below `length` hold no hole: they may be written
// through the mapping too.
void read_map_fill(read_map* map, int fd, std::uint64_t length);
// The file is being cut to `length`: nothing at or past it is read or
// written again through the mapping.
void read_map_cut(read_map* map, std::uint64_t length);
void read_map_release(read_map* map);
