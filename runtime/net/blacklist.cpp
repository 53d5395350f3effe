#include "runtime/net/blacklist.h"

#include "platform/clock.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"
#include "runtime/system/panic.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

#include <cstring>

namespace {

constexpr int kBlacklistLockNumber = 55;
// A doubled back-off at or beyond this (more than two days) frees the slot.
constexpr std::uint32_t kBackoffGiveUp = 172801;

SEM* blacklist_lock = nullptr;
bl_entry* blacklist_head = nullptr;

std::uint32_t now() { return platform::mono_seconds(); }

// a is not later than b, on the wrapping clock.
bool not_later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0; }

// A state from an attempt's or retry's answer.
std::int8_t state_of(int answer) { return answer == BL_REFUSED ? BL_STATE_REFUSED : BL_FREE; }

bl_entry* find_entry(const void* key, std::int32_t key_length) {
  for (bl_entry* entry = blacklist_head; entry != nullptr; entry = entry->next) {
    if (bl_name_cmp(entry->key, entry->key_length, key, key_length) == 0) return entry;
  }
  return nullptr;
}

bl_entry* new_entry(const void* key, std::int32_t key_length) {
  auto* entry = static_cast<bl_entry*>(d_calloc(1, sizeof(bl_entry)));
  entry->key = static_cast<char*>(d_alloc(key_length > 0 ? key_length : 1));
  if (key_length > 0) std::memcpy(entry->key, key, static_cast<std::size_t>(key_length));
  entry->key_length = key_length;
  entry->next_retry = now();
  entry->next = blacklist_head;
  blacklist_head = entry;
  return entry;
}

void unlink_and_free(bl_entry* entry) {
  for (bl_entry** link = &blacklist_head; *link != nullptr; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      break;
    }
  }
  d_f_ree(entry->key);
  d_f_ree(entry);
}

// One probe of a refused slot on the background task, with the lock held
// (released around the retry itself).
void probe(bl_entry* entry, bl_slot& slot) {
  std::uint32_t start = now();
  bl_retry_func retry = slot.retry;
  i_unlock_task(blacklist_lock, "bl_task");
  int answer = retry != nullptr ? retry(entry, nullptr) : 0;
  i_lock_task(blacklist_lock);
  slot.state = state_of(answer);
  std::uint32_t took = now() - start;
  if (took > entry->backoff) entry->backoff = took;
  entry->next_retry = now() + entry->backoff;
  entry->backoff = entry->backoff == 0 ? 1 : entry->backoff * 2;
  if (entry->backoff >= kBackoffGiveUp) slot.state = BL_FREE;
}

// One pass over the list: entries with both slots free go, the first
// refused slot of each other entry is probed when its time has come.
void scan_bl() {
  bl_entry* entry = blacklist_head;
  while (entry != nullptr) {
    bl_entry* next = entry->next;
    if (entry->slots[0].state == BL_FREE && entry->slots[1].state == BL_FREE) {
      unlink_and_free(entry);
    } else {
      bl_slot* refused = nullptr;
      for (bl_slot& slot : entry->slots) {
        if (slot.state == BL_STATE_REFUSED) {
          refused = &slot;
          break;
        }
      }
      if (refused != nullptr && not_later(entry->next_retry, now())) {
        probe(entry, *refused);
        // Entries may have been added at the head meanwhile, never removed:
        // only this task removes them.
        next = entry->next;
      }
    }
    entry = next;
  }
}

void bl_task(void*) {
  for (;;) {
    sleep_sec(1);
    i_lock_task(blacklist_lock);
    scan_bl();
    i_unlock_task(blacklist_lock, "bl_task");
  }
}

}  // namespace

void init_blacklist() {
  if (blacklist_lock != nullptr) er_panic("init_blacklist");
  i_new_lock(&blacklist_lock, kBlacklistLockNumber);
  create_task(bl_task, nullptr, 3, "bl_task");
}

int bl_do(bl_request* request) {
  i_lock_task(blacklist_lock);
  for (;;) {
    bl_entry* entry = find_entry(request->key, request->key_length);
    if (entry == nullptr) entry = new_entry(request->key, request->key_length);
    bl_slot& slot = entry->slots[request->slot];
    slot.retry = request->retry;
    switch (slot.state) {
      case BL_RUNNING:
        // Another attempt for this key and kind: wait for its end, then
        // look again (the entry may be gone by then).
        i_sleep_task(&slot, blacklist_lock);
        i_lock_task(blacklist_lock);
        continue;
      case BL_STATE_REFUSED: {
        entry->backoff = entry->base_interval;
        std::uint32_t soon = now() + entry->base_interval;
        if (static_cast<std::int32_t>(soon - entry->next_retry) < 0) entry->next_retry = soon;
        i_unlock_task(blacklist_lock, "bl_do");
        return BL_REFUSED;
      }
      case BL_FREE: {
        slot.state = BL_RUNNING;
        i_unlock_task(blacklist_lock, "bl_do");
        int answer = request->attempt(entry, request);
        i_lock_task(blacklist_lock);
        slot.state = state_of(answer);
        if (slot.state == BL_STATE_REFUSED) {
          entry->backoff = entry->base_interval;
          entry->next_retry = now() + entry->base_interval;
        }
        wakeup_task(&slot);
        i_unlock_task(blacklist_lock, "bl_do");
        return answer;
      }
      default:
        er_panic("bl_do(1)");
    }
  }
}

int bl_name_cmp(const void* key1, std::int32_t length1, const void* key2, std::int32_t length2) {
  if (length1 != length2) return -1;
  if (length1 <= 0) return 0;
  return std::memcmp(key1, key2, static_cast<std::size_t>(length1)) == 0 ? 0 : -1;
}

int cmp_part(const std::uint32_t* whole, const std::uint32_t* part) {
  if (*part == 0) return 1;
  for (; *whole != 0; ++whole) {
    const std::uint32_t* w = whole;
    const std::uint32_t* p = part;
    while (*p != 0 && *w == *p) {
      ++w;
      ++p;
    }
    if (*p == 0) return 1;
  }
  return 0;
}

int bl_slot_state(const void* key, std::int32_t key_length, int slot) {
  i_lock_task(blacklist_lock);
  bl_entry* entry = find_entry(key, key_length);
  int state = entry != nullptr ? static_cast<int>(entry->slots[slot].state) : static_cast<int>(BL_FREE);
  i_unlock_task(blacklist_lock, "bl_slot_state");
  return state;
}

int bl_entry_count() {
  i_lock_task(blacklist_lock);
  int count = 0;
  for (bl_entry* entry = blacklist_head; entry != nullptr; entry = entry->next) ++count;
  i_unlock_task(blacklist_lock, "bl_entry_count");
  return count;
}
