// The connection blacklist: per host and kind of attempt (slot 0 name and
// address look-ups, slot 1 TCP connects), the memory that the last attempt
// failed. While that stands, attempts of the kind are refused at once; only
// one attempt per host and kind runs at a time; and a background task
// probes the host with growing intervals until it answers again.
//
// Times are monotonic seconds (platform::mono_seconds), so that tests on
// the virtual clock can pass days of back-off.
#pragma once

#include <cstdint>

struct bl_entry;
struct bl_request;

// The result that refuses the host: from attempts, retries and bl_do.
inline constexpr int BL_REFUSED = 2;

// An attempt runs for a caller as (entry, request); a retry runs on the
// background task as (entry, null). Both answer BL_REFUSED when the host
// failed in the way that refuses it, anything else (0) otherwise.
using bl_attempt_func = int (*)(bl_entry* entry, bl_request* request);
using bl_retry_func = int (*)(bl_entry* entry, bl_request* request);

enum : int { BL_SLOT_LOOKUP = 0, BL_SLOT_CONNECT = 1 };
enum : std::int8_t { BL_FREE = 0, BL_RUNNING = 1, BL_STATE_REFUSED = 2 };

struct bl_slot {
  std::int8_t state;
  bl_retry_func retry;
};

struct bl_entry {
  bl_entry* next;
  char* key;  // a private copy
  std::int32_t key_length;
  bl_slot slots[2];
  std::uint16_t port;             // of the last connect attempt
  std::uint32_t base_interval;    // seconds
  std::uint32_t next_retry;       // monotonic seconds
  std::uint32_t backoff;          // seconds
};

// The common head of every attempt request; the kinds of attempt extend it
// with their own arguments and result.
struct bl_request {
  const void* key;
  std::int32_t key_length;
  int slot;
  bl_retry_func retry;
  bl_attempt_func attempt;
};

// Creates blacklist_lock (55) and starts bl_task (priority 3). A second call
// stops the program.
void init_blacklist();
// Runs one guarded attempt: the attempt's answer, or BL_REFUSED at once when
// the key's slot is refused.
int bl_do(bl_request* request);

// 0 when the lengths and bytes agree, else -1.
int bl_name_cmp(const void* key1, std::int32_t length1, const void* key2, std::int32_t length2);
// 1 when `part` occurs anywhere in `whole` (an empty `part` always does),
// else 0. Both are 0-terminated 32-bit character strings.
int cmp_part(const std::uint32_t* whole, const std::uint32_t* part);

// For tests and diagnostics: the state of the key's slot (BL_FREE when the
// key has no entry), and the number of entries.
int bl_slot_state(const void* key, std::int32_t key_length, int slot);
int bl_entry_count();
// Keys for connects and reverse look-ups without a name: {kind, address}
// with kind 0 (connect) or 2 (reverse look-up), in 8 bytes.
struct bl_address_key {
  std::uint32_t kind;
  std::uint32_t ip;
};
