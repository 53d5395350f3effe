// Slots for connections that have not spoken yet. A listener and the local
// HTTP server give each such connection a slot, keyed by its peer's
// address, until its first byte (the listener) or its whole request (the
// HTTP server) has come. One address holds at most `per_peer` slots and
// all addresses together at most `total`; a new connection past either
// bound drops the oldest silent connection (of its own address, or of the
// address that holds the most) instead of being refused, so that silent
// peers cannot lock out everybody else, and nothing grows with their
// number.
#pragma once

#include <cstdint>
#include <map>

class silent_slots {
 public:
  // Ends a silent connection that lost its slot (its reader then sees
  // the end of its input and lets go of it).
  using drop_func = void (*)(void* connection);

  silent_slots(int per_peer, int total, drop_func drop) : per_peer_(per_peer), total_(total), drop_(drop) {}

  // A slot for the connection from `peer`, dropping the oldest silent
  // connection first when the bounds are reached. The slot's number.
  std::uint64_t take(std::uint32_t peer, void* connection);
  // The connection spoke or ended: its slot is free again. Nothing for a
  // slot dropped already.
  void release(std::uint64_t slot);

  int held(std::uint32_t peer) const;
  int held() const { return static_cast<int>(slots_.size()); }
  // Peers that hold slots (never more than held()).
  std::size_t peers() const { return per_peer_count_.size(); }

 private:
  struct slot {
    std::uint32_t peer;
    void* connection;
  };
  void drop_oldest_of(std::uint32_t peer);
  std::uint32_t fullest_peer() const;

  int per_peer_, total_;
  drop_func drop_;
  std::uint64_t next_ = 1;
  // By slot number, that is by age.
  std::map<std::uint64_t, slot> slots_;
  std::map<std::uint32_t, int> per_peer_count_;
};
