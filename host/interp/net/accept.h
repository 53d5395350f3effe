// The listener's accept task and its rules (see accept_task.cpp).
#pragma once

#include <cstdint>

struct stream;
struct accepted_connection;
struct qn_interpreter;
struct permission_group;

// What the listener does with a connection whose first byte is not a CR
// or LF: 0 it was taken over, -1 drop it, anything else serve *session as
// a plain interpreter session. Until the transport fills it, such
// connections are dropped.
using accept_handoff = int (*)(stream** session, accepted_connection* connection, qn_interpreter* listener);
void set_accept_handoff(accept_handoff handoff);

// Connections waiting for their first byte: per peer address and in all
// (see silent_slots.h).
constexpr int kSilentPerPeer = 8;
constexpr int kSilentTotal = 64;

// The busy rule: open >= limit * numerator / 64 (50 before the first byte,
// 40 after it).
bool busy_threshold_reached(int open, int limit, int numerator);
// The first-byte time-out after a connection whose first byte took `took`
// seconds (-1: none came, which leaves it as it is), at `now`; updates the
// last adaptation time.
std::uint32_t adapt_first_byte_timeout(std::uint32_t timeout, std::int32_t took, std::uint32_t now,
                                       std::uint32_t* last_adaptation);

// Starts the session interpreter on an accepted stream and writes the
// Allow answer; the id or a negative set-up result.
int launch_accept_thread(stream* s, std::uint32_t peer, qn_interpreter* listener, permission_group* group);
