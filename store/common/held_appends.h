// Appends to an open store file held in memory and written out together.
// Growing the file takes a system call for each record appended, and an
// insert into a tree appends one record; here the bytes behind the file's
// end on disk are kept back until something else must reach the file:
// any write below that end, a cut or extension past the held bytes, more
// held bytes than a bound, the file's closing, or a caller that asks
// (store_write_held). The file's writes
// therefore reach it in the order they were made, held ones included, so a
// process killed at any point leaves a file some prefix of its writes made.
//
// Bytes are only held inside room the file system has set aside behind
// the file's end (fallocate, keeping the file's length), so writing them
// out later cannot fail for want of disk space after the append has been
// reported done. Where room cannot be set aside (a file system that does
// not do it, or a disk too full for the next stretch of room), what is held
// goes out, and this append and every later one of the open file are
// written at once, as they would be without holding.
//
// Readers of the store see held bytes as part of the file: store_pread and
// store_file_size in store_io.h include them. The file mapping never does
// (it holds only what lies on disk). Another descriptor open on the same
// file sees them only once they are written out.
#pragma once

#include <cstdint>
#include <vector>

struct held_appends {
  std::uint64_t disk_end = 0;      // the file's length on disk
  std::uint64_t reserved_end = 0;  // room set aside behind it reaches here
  std::vector<unsigned char> bytes;  // the file's bytes from disk_end on
  bool refused = false;  // room was refused: holding ends once these are out
  std::uint64_t end() const { return disk_end + bytes.size(); }
};

// The held appends of the store file open on the descriptor, or null when
// its appends are not held.
held_appends* held_appends_of(int fd);

// Starts and ends holding appends for a descriptor. Ending releases the
// room set aside and forgets held bytes, so they must be written first.
void hold_appends(int fd, std::uint64_t disk_length);
void stop_holding_appends(int fd);

// Makes sure room is set aside for the file's bytes up to `end`, setting
// aside a further stretch when it is not; false when the file system will
// not (the caller then writes at once, and `refused` is set).
bool reserve_room(held_appends* held, int fd, std::uint64_t end);
// Sets aside `length` bytes of room from `from` on without changing the
// file's length; false when the file system refuses. Tests replace it to
// play a file system that cannot.
using reserve_room_fn = bool (*)(int fd, std::uint64_t from, std::uint64_t length);
extern reserve_room_fn store_reserve_room;

// Copies up to `count` held bytes from `offset` (at or past disk_end) on;
// how many, fewer where the held bytes end.
std::uint64_t copy_held(const held_appends& held, std::uint64_t offset, void* out, std::uint64_t count);
