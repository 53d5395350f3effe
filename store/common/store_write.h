// Writes and length changes of open store files, addressed by descriptor
// as every writer of a store's records calls them (the stores themselves,
// their trees, the caches built on them). An open store registers its
// file's shared mapping under its descriptor: a write that lies inside the
// file is then copied through the mapping, and only a write that changes
// the file's length goes to the system (pwrite past the end, ftruncate),
// with the mapping's known length raised or lowered right there. The room
// an extension adds is a hole, written through the system until filled
// (read_map.h says why). A file opened with holes in it (only a record of
// the 64-bit store beyond 64 KiB appended and never written makes one) is
// taken as whole: a write there through the mapping on a full disk stops
// the process with a bus error instead of failing. Without a
// registered writable mapping every write is a pwrite. Every write and
// every length change counts towards the kill point (kill_point.h).
//
// The stores run on the event loop's one thread; the registry is not
// guarded against other threads.
#pragma once

#include "store/common/read_map.h"

#include <cstdint>

// The mapping of the store file open on the descriptor, until detached
// (before the descriptor is closed).
void store_map_attach(int fd, read_map* map);
void store_map_detach(int fd);

// A store file has been opened on the descriptor: the kill point is read
// again, and the file's writes go through `map` from now on, its first
// `size` bytes known to hold no hole.
void store_file_opened(int fd, read_map* map, std::uint64_t size);
// The store file is about to be closed: its mapping is unregistered and
// released.
void store_file_closing(int fd, read_map* map);

// Writes all bytes at the offset; the count, or -1 when the system fails.
std::int64_t store_write(int fd, const void* bytes, std::uint64_t count, std::uint64_t offset);
// The same after a scheduling point of the task runtime (the 32-bit store's
// form: every file call of it lets other tasks run).
std::int64_t store_write_s(int fd, const void* bytes, std::uint64_t count, std::uint64_t offset);
// Cuts or extends the file to the length; 0 or -1.
int store_resize(int fd, std::uint64_t length);
