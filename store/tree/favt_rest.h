// The tree records in memory of one store kind, by file and position: the
// records in the cache ring, and nodes at rest, that left the ring clean
// and are kept decoded beside it so that the next link to them is followed
// without reading and converting the record again.
//
// A node is in the ring, at rest, or only in the file, never two of these
// at once: it comes to rest when the ring evicts it (clean, so its fields
// are exactly what the file holds) and leaves rest when a link loads it
// into the ring again. The ring's limit, its eviction order and every
// write to the file stay as they are; only the reads of evicted nodes are
// saved. Nodes at rest are held within kFavtRestBytes (past it, older ones
// are dropped in no particular order), and all of a file's go when the
// file is flushed for closing. The same table tells whether a link leads
// to a record that is loaded already.
#pragma once

#include "store/tree/favt_types.h"
#include "store/tree/key_memory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Memory the nodes at rest of one store kind may take, keys included.
inline constexpr std::size_t kFavtRestBytes = std::size_t{64} << 20;

template <class Traits>
class favt_rest {
 public:
  using position_type = typename Traits::position_type;
  using length_type = typename Traits::length_type;
  using key_convert = typename Traits::key_convert;
  using record = basic_favt<Traits>;

  // The fields of a node as its record holds them; the key in host order,
  // with four zero bytes behind it.
  struct fields {
    position_type small = 0;
    position_type large = 0;
    std::int32_t level = 0;
    length_type key_length = 0;
    unsigned char* key = nullptr;
    key_convert convert = nullptr;
  };

  // One record's entry: loaded (in the ring) or at rest. A loaded record
  // knows its entry's index (rest_slot), kept up to date as entries move,
  // so that it comes to rest or leaves without a search of the table.
  struct alignas(64) slot {
    const void* db = nullptr;  // null: empty
    position_type position = 0;
    record* loaded = nullptr;  // the record in the ring; null at rest
    fields node;               // at rest: its fields
  };

  // The entry of the record at the position, or null.
  static slot* find(const void* db, position_type position) {
    state& s = the_state();
    const std::size_t i = find_index(s, db, position);
    return i == kNone ? nullptr : &s.slots[i];
  }

  // Asks the processor for the home slot of the record at the position,
  // so that a find for it soon after does not wait on memory.
  static void prefetch(const void* db, position_type position) {
    const state& s = the_state();
    __builtin_prefetch(&s.slots[home(s, db, position)]);
  }

  // Asks the processor for the entry of a loaded record, to be written
  // when the record comes to rest.
  static void prefetch_entry(const record* loaded) {
    const state& s = the_state();
    __builtin_prefetch(&s.slots[loaded->rest_slot], 1);
  }

  // The record at the position is in the ring now; a copy at rest of the
  // same position is given up.
  static void enter(const void* db, position_type position, record* loaded) {
    state& s = the_state();
    std::size_t i = find_index(s, db, position);
    if (i == kNone) {
      if ((s.used + 1) * 2 > s.slots.size()) grow(s);
      i = home(s, db, position);
      while (s.slots[i].db != nullptr) i = (i + 1) & s.mask;
      s.slots[i] = {db, position, loaded, {}};
      loaded->rest_slot = i;
      ++s.used;
      return;
    }
    if (s.slots[i].loaded == nullptr) {
      s.bytes -= cost(s.slots[i].node);
      key_memory_free(s.slots[i].node.key);
    }
    s.slots[i].loaded = loaded;
    s.slots[i].node = {};
    loaded->rest_slot = i;
  }

  // Loads a node from its entry at rest into the given record: its fields,
  // the key buffer included, pass to the record.
  static fields claim(slot* entry, record* loaded) {
    state& s = the_state();
    const fields node = entry->node;
    s.bytes -= cost(node);
    entry->loaded = loaded;
    entry->node = {};
    loaded->rest_slot = static_cast<std::size_t>(entry - s.slots.data());
    return node;
  }

  // The loaded record left the ring without coming to rest.
  static void leave(const record* loaded) {
    state& s = the_state();
    remove_at(s, loaded->rest_slot);
  }

  // The clean loaded node leaves the ring and comes to rest with its
  // fields; the key buffer passes to the rest. Its entry is written
  // without being read first, so a cold entry costs no wait here.
  static void keep(const record* loaded, const fields& node) {
    state& s = the_state();
    slot& entry = s.slots[loaded->rest_slot];
    entry.loaded = nullptr;
    entry.node = node;
    s.bytes += cost(node);
    while (s.bytes > kFavtRestBytes) evict_one(s);
  }

  // Drops the entry at rest at the position, if any.
  static void forget(const void* db, position_type position) {
    state& s = the_state();
    const std::size_t i = find_index(s, db, position);
    if (i != kNone && s.slots[i].loaded == nullptr) remove_at(s, i);
  }

  // Drops every entry of the file.
  static void forget_file(const void* db) {
    state& s = the_state();
    for (std::size_t i = 0; i < s.slots.size();) {
      if (s.slots[i].db == db) {
        remove_at(s, i);  // may shift a later entry into this slot
      } else {
        ++i;
      }
    }
  }

  static void clear() {
    state& s = the_state();
    for (slot& each : s.slots) {
      if (each.db != nullptr && each.loaded == nullptr) key_memory_free(each.node.key);
      each = slot{};
    }
    s.used = 0;
    s.bytes = 0;
  }

  // Entries now (loaded and at rest), and the memory those at rest take.
  static std::size_t count() { return the_state().used; }
  static std::size_t bytes() { return the_state().bytes; }

 private:
  // An open-addressed table with linear probing: a look-up touches one or
  // two neighbouring slots instead of chasing list and bucket nodes
  // scattered through memory.
  struct state {
    std::vector<slot, huge_page_allocator<slot>> slots = std::vector<slot, huge_page_allocator<slot>>(1024);
    std::size_t used = 0;
    std::size_t bytes = 0;
    std::size_t hand = 0;  // where the next eviction looks first
    std::size_t mask = 1023;  // slots.size() - 1
  };
  static constexpr std::size_t kNone = ~std::size_t{0};

  // The key with its four zero bytes, and about what the table spends on
  // one entry.
  static std::size_t cost(const fields& node) { return static_cast<std::size_t>(node.key_length) + 4 + 2 * sizeof(slot); }

  static std::size_t home(const state& s, const void* db, position_type position) {
    const std::uint64_t mixed =
        (static_cast<std::uint64_t>(position) ^ (reinterpret_cast<std::uintptr_t>(db) >> 4)) * 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(mixed >> 32) & s.mask;
  }

  static std::size_t find_index(const state& s, const void* db, position_type position) {
    const std::size_t mask = s.mask;
    for (std::size_t i = home(s, db, position);; i = (i + 1) & mask) {
      const slot& each = s.slots[i];
      if (each.db == nullptr) return kNone;
      if (each.db == db && each.position == position) return i;
    }
  }

  // Empties slot i and moves later entries of its probe run back, so that
  // every entry stays reachable from its home slot without tombstones.
  static void remove_at(state& s, std::size_t i) {
    const std::size_t mask = s.mask;
    if (s.slots[i].loaded == nullptr) {
      s.bytes -= cost(s.slots[i].node);
      key_memory_free(s.slots[i].node.key);
    }
    --s.used;
    for (std::size_t j = (i + 1) & mask; s.slots[j].db != nullptr; j = (j + 1) & mask) {
      const std::size_t k = home(s, s.slots[j].db, s.slots[j].position);
      // The entry at j may fill the hole at i unless its home lies
      // cyclically in (i, j].
      const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (!stays) {
        s.slots[i] = s.slots[j];
        if (s.slots[i].loaded != nullptr) s.slots[i].loaded->rest_slot = i;
        i = j;
      }
    }
    s.slots[i] = slot{};
  }

  static void grow(state& s) {
    std::vector<slot, huge_page_allocator<slot>> old(s.slots.size() * 2);
    old.swap(s.slots);
    s.mask = s.slots.size() - 1;
    const std::size_t mask = s.mask;
    for (const slot& each : old) {
      if (each.db == nullptr) continue;
      std::size_t i = home(s, each.db, each.position);
      while (s.slots[i].db != nullptr) i = (i + 1) & mask;
      s.slots[i] = each;
      if (each.loaded != nullptr) each.loaded->rest_slot = i;
    }
  }

  // Drops the first entry at rest from the hand on: over many evictions a sweep
  // round the table, dropping entries in no order of use.
  static void evict_one(state& s) {
    const std::size_t mask = s.mask;
    std::size_t i = s.hand & mask;
    while (s.slots[i].db == nullptr || s.slots[i].loaded != nullptr) i = (i + 1) & mask;
    remove_at(s, i);
    s.hand = i + 1;
  }

  // Made on first use and never freed (trees may be flushed while the
  // process exits); a plain pointer test, so that the many uses on every
  // step of a search stay inline.
  static inline state* state_ = nullptr;
  static state& the_state() {
    if (state_ == nullptr) [[unlikely]] make_state();
    return *state_;
  }
  [[gnu::noinline]] static void make_state() { state_ = new state(); }
};
