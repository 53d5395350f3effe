// What the program has learnt about servers, by host name and by IPv4
// address: the address, the measured throughput and a slot of user data.
// Entries are made on first store and kept for the whole run.
#pragma once

#include <cstdint>

// Which fields of a record are valid (and, in a request, carried).
enum : std::uint32_t {
  SI_SOURCE_MASK = 0x1,
  SI_ADDRESS = 0x2,
  SI_HOST_NAME = 0x4,
  SI_THROUGHPUT = 0x8,
  SI_USER_DATA = 0x10,
};

// A table entry, and also the request of get_serverinfo and
// set_serverinfo, whose flags say which fields it carries.
struct serverinfo {
  std::uint32_t flags;
  std::uint32_t source_mask;  // the sources allowed to update the entry
  char* host_name;            // an entry's own copy; a request's is the caller's
  std::uint32_t address;      // IPv4, 0x7F000001 for 127.0.0.1
  std::int32_t throughput;    // bytes per second
  void* user_data;            // owned by whoever stored it
  std::uint32_t set_time;     // program time of the last update
  std::uint32_t read_time;    // program time of the last read, 0 until read
  serverinfo* next_by_name;
  serverinfo* next_by_address;
};

// How set_serverinfo stores a throughput or user data.
enum : std::int32_t {
  SI_MODE_REPLACE = 1,      // throughput and user data: take the new value
  SI_MODE_IF_EMPTY = 2,     // user data: only when none is stored yet
  SI_MODE_SMOOTH_FALL = 3,  // throughput: rises at once, falls smoothed
};

// Creates serverinfo_lock (190). Once, at start-up, before any other call.
void init_serverinfo();
// Finds the entry by host name (flag SI_HOST_NAME) or else by a non-zero
// address (SI_ADDRESS) and copies its flags, source mask, address,
// throughput and user data into the request, stamping its read time.
// 0, or -1 when there is no such entry.
int get_serverinfo(serverinfo* request);
// Creates or updates the entry the request names. 0; -2 when the caller's
// source mask shares no bit with the entry's, or user data is already
// stored in mode SI_MODE_IF_EMPTY; -1 when the request names no entry or a
// mode does not apply to a field.
int set_serverinfo(const serverinfo* request, std::int32_t mode, std::uint32_t source_mask);

