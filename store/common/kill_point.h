// The stores' own kill point for crash tests. With
// KELDAR_STORE_KILL_AT_WRITE=N in the environment (read whenever a store
// file or record list is opened), the process sends itself SIGKILL just
// before its Nth write to a store file, counting every write however it is
// made: a pwrite, a copy into the file's shared mapping, or a cut or
// extension of the file. Unset, empty, 0 or not a number: no kill point;
// a normal run pays one counter increment and compare per write.
#pragma once

#include <cstdint>

extern std::uint64_t store_writes_made;
extern std::uint64_t store_kill_at_write;  // 0: none

// Reads the setting from the environment.
void store_kill_point_setup();
[[noreturn]] void store_kill_now();

// Called just before each write to a store file.
inline void store_count_write() {
  if (++store_writes_made == store_kill_at_write) store_kill_now();
}
