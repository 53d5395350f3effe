// Shared between the parts of the resolver; everything here runs under
// resolve_lock2.
#pragma once

#include "runtime/net/host_entry.h"

#include <cstdint>

struct SEM;

namespace resolver_detail {

extern SEM* resolve_lock2;

std::uint32_t now();

// The cache (resolver_cache.cpp).
host_entry* find_by_name(const char* name);
host_entry* find_by_addr(const host_addr& address);
// Puts `entry` into the cache (the cache takes its reference) and answers
// the entry now cached for it: an equal entry already there is kept and
// `entry` freed; otherwise every entry sharing a name or an address with it
// is removed first.
host_entry* replace_host_entry(host_entry* entry);
// Removes every entry not marked HE_KEEP looked up more than `max_age`
// seconds ago.
void age_cache(std::uint32_t max_age);
int cache_size();

// Turns (resolver_turns.cpp): callers take one before they hand a look-up
// to the resolver task; one turn is admitted at a time.
enum : std::uint8_t { TURN_WAITING = 0, TURN_ADMITTED = 1, TURN_EXPIRED = 2, TURN_DONE = 4 };
struct resolve_turn {
  resolve_turn* next;
  std::uint8_t slow;   // class 1
  std::uint8_t state;
  std::uint32_t time;  // when taken, then when admitted in class 0
};
// Queues a new turn and sleeps until it is admitted (lock held on return).
void enter_turn(resolve_turn* turn);
// Ends the turn after its look-up. True when the turn had been pre-empted
// and is admitted again: the look-up must then be repeated. False when the
// turn is done or has expired.
bool exit_turn(resolve_turn* turn);
// Set while a pre-empted look-up has not come back.
extern bool aboat_resolve_flag;

// The resolver task (resolver_task.cpp): performs one look-up for the
// caller, who must not hold the lock. Answers a new entry or null.
host_entry* resolve_request(const char* name, const host_addr* address);
extern bool resolve_running;

}  // namespace resolver_detail
