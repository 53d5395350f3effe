// Thin wrappers over the system's file calls. Paths are given in the
// program's form (byte text in std_cm's encoding) and reach the system in
// UTF-8; see system_path.h. A failing call answers as the system call does
// (-1 or null) and leaves the program's error number (u_errno.h) in errno.
//
// u_open, u_close, u_write, u_read and u_lseek set the calling task's
// priority to its current value first (a scheduling point that never
// switches); none of the wrappers switches tasks, and a call blocks the
// whole process while it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <dirent.h>

int u_open(const char* path, int flags, int mode);
int u_close(int descriptor);
std::int32_t u_write(int descriptor, const void* buffer, std::int32_t length);
std::int32_t u_read(int descriptor, void* buffer, std::int32_t size);
// Seeks by a 32-bit offset; the new position, or -1 (also when the new
// position does not fit in 32 bits: the error is then EOVERFLOW, and the
// position has moved).
std::int32_t u_lseek(int descriptor, std::int32_t offset, int whence);

// For files beyond 2 GiB.
int u_open64(const char* path, int flags, int mode);
std::int64_t u_lseek64(int descriptor, std::int64_t offset, int whence);

int u_unlink(const char* path);
// The value in the program's encoding, or null. Valid for the rest of the
// run unless the variable is changed.
const char* u_getenv(const char* name);
// Creates the directory after dropping one trailing "/"; -1 without asking
// the system for a path of one character or less.
int u_mkdir(const char* path, int mode);
DIR* u_opendir(const char* path);
