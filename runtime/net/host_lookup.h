// The blocking name service look-ups under the host table: the IPv4
// address of a name and the name of an IPv4 address.
//
// The system's look-up runs on a worker OS thread; the calling task blocks
// (other tasks run) until the worker's answer is posted back through the
// reactor. Tests may put another backend in its place.
#pragma once

#include <cstddef>
#include <cstdint>

struct host_lookup_backend {
  // The first IPv4 address of `name` (host order); false when it has none.
  bool (*by_name)(const char* name, std::uint32_t* ip);
  // The name of `ip` (host order), at most size - 1 bytes; false when the
  // address has no name.
  bool (*by_addr)(std::uint32_t ip, char* name, std::size_t size);
};

bool lookup_ipv4_by_name(const char* name, std::uint32_t* ip);
bool lookup_name_by_ipv4(std::uint32_t ip, char* name, std::size_t size);

// Null puts the system's look-ups back.
void set_host_lookup_backend(const host_lookup_backend* backend);

// Look-ups handed to the system's worker thread so far.
std::uint64_t host_lookup_worker_calls();
