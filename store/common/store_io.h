// Positioned reads and writes of store files on 64-bit offsets. Every call
// moves all bytes asked for unless the file ends or the system fails, and
// never depends on a shared file position. The 32-bit store calls the
// scheduling forms (a scheduling point first, as all its file calls are);
// the 64-bit store calls the plain ones. Writes of records inside an open
// store file go through store_write.h instead; every pwrite and truncation
// here counts towards the crash tests' kill point (kill_point.h).
#pragma once

#include <cstdint>

// Bytes read (fewer only at the end of the file), or -1 on a failure.
std::int64_t store_pread(int descriptor, void* buffer, std::uint64_t count, std::uint64_t offset);
// The count, or -1 when the system fails or writes nothing.
std::int64_t store_pwrite(int descriptor, const void* buffer, std::uint64_t count, std::uint64_t offset);
// The file's length, or -1.
std::int64_t store_file_size(int descriptor);
// Cuts or extends the file to the length; 0 or -1.
int store_truncate(int descriptor, std::uint64_t length);
// Closes; an interrupted close has closed the descriptor too.
int store_close(int descriptor);

// The same after a scheduling point of the task runtime.
std::int64_t store_pread_s(int descriptor, void* buffer, std::uint64_t count, std::uint64_t offset);
std::int64_t store_pwrite_s(int descriptor, const void* buffer, std::uint64_t count, std::uint64_t offset);
