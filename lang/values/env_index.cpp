// The name index of large tables: open addressing with linear probing on a
// hash of the whole name, kept at most half full, so that finding,
// binding and removing a name take a few probes whatever the table holds.
// Removal shifts the following slots back instead of leaving tombstones,
// so a table whose names come and go never fills its index with them.
// Each slot also knows the element ahead of its own in the chain, so that
// a removal unlinks without walking the chain (which holds every name of
// the same code sum).
#include "lang/values/env.h"

#include "lang/heap/gc.h"
#include "lang/heap/heap.h"

#include <cstring>

struct env_index_slot {
  env_element* element;  // null: free
  env_element* before;   // the element ahead of it in its chain, null at the head
  std::uint32_t hash;
};

struct env_index {
  std::uint32_t mask;  // slots - 1, the slot count a power of two
  std::uint32_t used;
};

namespace {

env_index_slot* slots_of(env_index* index) { return reinterpret_cast<env_index_slot*>(index + 1); }

constexpr std::uint32_t kFirstSlots = 4 * kEnvIndexFrom;

env_index* new_index(std::uint32_t slot_count) {
  auto bytes = static_cast<std::int64_t>(sizeof(env_index) + sizeof(env_index_slot) * slot_count);
  auto* index = static_cast<env_index*>(mmalloc(bytes, &gc_text));  // cleared: every slot free
  index->mask = slot_count - 1;
  index->used = 0;
  return index;
}

void place(env_index* index, env_element* element, env_element* before, std::uint32_t hash) {
  env_index_slot* slots = slots_of(index);
  std::uint32_t at = hash & index->mask;
  while (slots[at].element != nullptr) at = (at + 1) & index->mask;
  slots[at] = env_index_slot{element, before, hash};
  ++index->used;
}

// The slot of an element of the index, or null.
env_index_slot* slot_of(env_index* index, const env_element* element) {
  env_index_slot* slots = slots_of(index);
  for (std::uint32_t at = env_name_hash(element->name) & index->mask;; at = (at + 1) & index->mask) {
    if (slots[at].element == element) return &slots[at];
    if (slots[at].element == nullptr) return nullptr;
  }
}

// Empties the slot, shifting the rest of its run back.
void vacate(env_index* index, env_index_slot* slot) {
  env_index_slot* slots = slots_of(index);
  auto at = static_cast<std::uint32_t>(slot - slots);
  // Backward shift: each following slot of the run moves into the hole
  // when its home slot does not lie between the hole and itself.
  for (std::uint32_t next = (at + 1) & index->mask; slots[next].element != nullptr; next = (next + 1) & index->mask) {
    std::uint32_t home = slots[next].hash & index->mask;
    bool stays = at <= next ? (home > at && home <= next) : (home > at || home <= next);
    if (stays) continue;
    slots[at] = slots[next];
    at = next;
  }
  slots[at] = env_index_slot{nullptr, nullptr, 0};
  --index->used;
}

// A new index of the given size holding every element of the chains. The
// table takes it with one store, so a reader sees the old or the new one.
void rebuild(qnisp_env_table* table, std::uint32_t slot_count) {
  env_buckets* b = buckets_of(table);
  env_index* index = new_index(slot_count);
  for (env_element* chain : b->chains) {
    env_element* before = nullptr;
    for (env_element* e = chain; e != nullptr; before = e, e = e->next) place(index, e, before, env_name_hash(e->name));
  }
  env_index* old = b->index;
  b->index = index;
  table->indexed = 1;
  if (old != nullptr) mfree(old);
}

}  // namespace

std::uint32_t env_name_hash(const l_char* name) {
  std::uint32_t h = 2166136261u;
  for (const l_char* p = name; *p != 0; ++p) h = (h ^ static_cast<std::uint32_t>(*p)) * 16777619u;
  // The low bits choose the slot: mix the high ones down.
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 12);
}

env_element* env_index_find(qnisp_env_table* table, const l_char* name) {
  env_index* index = buckets_of(table)->index;
  const std::uint32_t hash = env_name_hash(name);
  env_index_slot* slots = slots_of(index);
  for (std::uint32_t at = hash & index->mask;; at = (at + 1) & index->mask) {
    env_element* e = slots[at].element;
    if (e == nullptr) return nullptr;
    if (slots[at].hash == hash && (e->name == name || l_strcmp(e->name, name) == 0)) return e;
  }
}

void env_index_enter(qnisp_env_table* table, env_element* element) {
  env_buckets* b = buckets_of(table);
  if (b->index == nullptr) {
    if (b->count >= kEnvIndexFrom) rebuild(table, kFirstSlots);
    return;  // the rebuild took the element from its chain
  }
  if ((b->index->used + 1) * 2 > b->index->mask + 1) {
    rebuild(table, (b->index->mask + 1) * 2);
    return;
  }
  // The new element heads its chain, ahead of the old head.
  place(b->index, element, nullptr, env_name_hash(element->name));
  if (element->next != nullptr) slot_of(b->index, element->next)->before = element;
}

env_element* env_index_unlink(qnisp_env_table* table, int bucket, const l_char* name) {
  env_element* element = env_index_find(table, name);
  if (element == nullptr) return nullptr;
  env_index* index = buckets_of(table)->index;
  env_index_slot* slot = slot_of(index, element);
  env_element* before = slot->before;
  // One store takes it out of its chain, as a removal from a small table.
  if (before == nullptr)
    *table_chain(table, bucket) = element->next;
  else
    before->next = element->next;
  if (element->next != nullptr) slot_of(index, element->next)->before = before;
  vacate(index, slot_of(index, element));
  --buckets_of(table)->count;
  return element;
}
