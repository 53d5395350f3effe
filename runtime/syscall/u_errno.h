// Error numbers as the program knows them. Failing wrappers leave one of
// these in errno, whatever number the system used.
#pragma once

inline constexpr int U_ENOENT = 2;         // no such entry
inline constexpr int U_EINTR = 4;          // interrupted call
inline constexpr int U_EINVAL = 22;        // invalid argument
inline constexpr int U_EMFILE = 24;        // too many open files
inline constexpr int U_EPIPE = 32;         // broken pipe
inline constexpr int U_EWOULDBLOCK = 35;   // would block
inline constexpr int U_ETIMEDOUT = 60;     // timed out
inline constexpr int U_ECONNREFUSED = 61;  // connection refused

// Other system errors keep the system's number, except those whose number
// the program uses for another error above: they are moved up by this much
// so that they are never mistaken for it.
inline constexpr int U_ERRNO_MOVED = 1000;

// The program's number for a system error number.
int map_system_errno(int system_errno);
