// Unit environments: system units per dimension, kept sorted by ratio and
// numbered, and aliases hashed by name and by vector.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/units/unit_vector_ops.h"
#include "lang/units/units.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/panic.h"


namespace {

// Builds, searches, copies and marks the tables of a unit environment. A new system unit goes into
// its dimension's list by descending a/b, and the whole dimension is then renumbered, so an index
// is a list position that later insertions can shift. Alias vectors store these indexes, so system
// units must be complete before aliases are added. Each alias hangs in two hash chains, one by
// name and one by canonical vector. Copying keeps the same order: copy_uenv1 takes the units,
// copy_uenv2 the aliases.
int name_hash(const l_char* name) {
  std::uint32_t sum = 0;
  for (const l_char* c = name; *c != 0; ++c) sum += static_cast<std::uint32_t>(*c);
  return static_cast<int>(sum % kUnitAliasBuckets);
}

// Renumbers the dimension's units in list order and rebuilds its index
// table, growing it when the units no longer fit.
void renumber(uenv* ue, int dimension) {
  int count = 0;
  for (system_unit* u = ue->units[dimension]; u != nullptr; u = u->next) u->index = ++count;
  // The extra entry is slot 0, which stays null. The first unit gives 2 > 0 and allocates 9
  // entries, enough for indexes 1 to 8; the ninth unit gives 10 > 9 and allocates 17.
  if (count + 1 > ue->index_allocated[dimension]) {
    std::int32_t entries = count + 8;
    ue->index_table[dimension] = static_cast<system_unit**>(
        mmalloc(entries * static_cast<std::int32_t>(sizeof(system_unit*)), nullptr));
    ue->index_allocated[dimension] = entries;
  }
  system_unit** table = ue->index_table[dimension];
  table[0] = nullptr;
  for (system_unit* u = ue->units[dimension]; u != nullptr; u = u->next) table[u->index] = u;
}

// Puts the unit before the first one of smaller ratio, after equal ones.
void insert_sorted(uenv* ue, int dimension, system_unit* unit) {
  // A larger ratio means a finer unit: cm (100/1) comes before inch (10000/254, about 39.4), and
  // that before m (1/1).
  double ratio = unit->a / unit->b;
  system_unit** link = &ue->units[dimension];
  while (*link != nullptr && !((*link)->a / (*link)->b < ratio)) link = &(*link)->next;
  unit->next = *link;
  *link = unit;
}

unit_alias* make_alias(const dim_vector& vector, const l_char* name) {
  auto* alias = static_cast<unit_alias*>(mmalloc(sizeof(unit_alias), nullptr));
  alias->name = heap_copy_lstr(name);
  // vectors_equal also compares index and factor where the power is 0, so stored vectors and
  // search keys must both be canonical to match.
  alias->vector = canonical_vector(vector);
  return alias;
}

void link_alias(uenv* ue, unit_alias* alias) {
  int by_name = name_hash(alias->name);
  alias->next_by_name = ue->by_name[by_name];
  ue->by_name[by_name] = alias;
  // Negative powers wrap in the unsigned sum: index 2, power -1, factor 1 and three empty
  // dimensions of factor 1 give bucket 5.
  int by_vector = vector_hash(alias->vector, kUnitAliasBuckets);
  alias->next_by_vector = ue->by_vector[by_vector];
  ue->by_vector[by_vector] = alias;
}

}  // namespace

// No field is set here, so new_su and new_ua depend on mmalloc handing out zeroed memory: null
// lists and buckets, and index_allocated of 0.
uenv* new_uenv() { return static_cast<uenv*>(mmalloc(sizeof(uenv), &gc_uenv)); }

const system_unit* find_system_unit(const uenv* ue, int dimension, const l_char* name) {
  if (ue == nullptr || dimension < 0 || dimension >= kDimCount || name == nullptr) return nullptr;
  for (const system_unit* u = ue->units[dimension]; u != nullptr; u = u->next)
    if (l_strcmp(u->name, name) == 0) return u;
  return nullptr;
}

const system_unit* unit_by_index(const uenv* ue, int dimension, int index) {
  if (ue == nullptr || dimension < 0 || dimension >= kDimCount) return nullptr;
  // The bound is the table's capacity, not the number of units; renumber leaves slots past the
  // last unit unwritten.
  if (index <= 0 || index >= ue->index_allocated[dimension]) return nullptr;
  return ue->index_table[dimension][index];
}

const unit_alias* find_alias(const uenv* ue, const l_char* name) {
  if (ue == nullptr || name == nullptr) return nullptr;
  for (const unit_alias* a = ue->by_name[name_hash(name)]; a != nullptr; a = a->next_by_name)
    if (l_strcmp(a->name, name) == 0) return a;
  return nullptr;
}

const unit_alias* find_alias_vector(const uenv* ue, const dim_vector& vector) {
  if (ue == nullptr) return nullptr;
  // The factor is part of the key, so m^2 with factor 100 and plain m^2 are different entries.
  dim_vector key = canonical_vector(vector);
  for (const unit_alias* a = ue->by_vector[vector_hash(key, kUnitAliasBuckets)]; a != nullptr;
       a = a->next_by_vector)
    if (vectors_equal(a->vector, key)) return a;
  return nullptr;
}

int new_su(uenv* ue, int dimension, const l_char* name, double a, double b) {
  if (ue == nullptr || dimension < 0 || dimension >= kDimCount || name == nullptr) return -1;
  if (find_system_unit(ue, dimension, name) != nullptr) return -1;
  GcScope scope("new_su");
  auto* unit = static_cast<system_unit*>(mmalloc(sizeof(system_unit), nullptr));
  unit->name = heap_copy_lstr(name);
  unit->a = a;
  unit->b = b;
  // The fraction is lost here: a b of pi is kept as 3 in int_b.
  unit->int_a = truncate_to_int64(a);
  unit->int_b = truncate_to_int64(b);
  insert_sorted(ue, dimension, unit);
  // With inch, feet and yard at 1 to 3, adding mm puts it at 1 and moves inch to 2.
  renumber(ue, dimension);
  return 0;
}

int n_new_su(uenv* ue, int dimension, const char* name, double a, double b) {
  return new_su(ue, dimension, _l_string_1(std_cm, name), a, b);
}

int new_ua(uenv* ue, const dim_vector& vector, const l_char* name) {
  if (ue == nullptr || name == nullptr) return -1;
  // Both keys must be new, so the first alias of a vector remains the one that find_alias_vector
  // returns.
  if (find_alias(ue, name) != nullptr || find_alias_vector(ue, vector) != nullptr) return -1;
  GcScope scope("new_ua");
  link_alias(ue, make_alias(vector, name));
  return 0;
}

int n_new_ua(uenv* ue, const dim_vector& vector, const char* name) {
  return new_ua(ue, vector, _l_string_1(std_cm, name));
}

void system_unit_alias(uenv* ue) {
  if (ue == nullptr) return;
  for (int d = 0; d < kDimCount; ++d) {
    for (const system_unit* u = ue->units[d]; u != nullptr; u = u->next) {
      dim_vector v;
      zero_unit(&v);
      // A unit name present in two dimensions becomes an alias only in the lower one, since new_ua
      // refuses the second.
      v.dim[d] = dim_element{static_cast<std::uint16_t>(u->index), 1, 1};
      new_ua(ue, v, u->name);
    }
  }
}

uenv* copy_uenv1(const uenv* source) {
  GcScope scope("copy_uenv1");
  uenv* copy = new_uenv();
  if (source != nullptr) {
    // Units arrive in sorted order and equal ratios are placed after each other, so the copy ends
    // with the same indexes.
    for (int d = 0; d < kDimCount; ++d)
      for (const system_unit* u = source->units[d]; u != nullptr; u = u->next)
        new_su(copy, d, u->name, u->a, u->b);
  }
  return scope.keep(copy, &gc_uenv);
}

void copy_uenv2(uenv* target, const uenv* source) {
  if (target == nullptr || source == nullptr) return;
  for (const unit_alias* bucket : source->by_name) {
    for (const unit_alias* a = bucket; a != nullptr; a = a->next_by_name) {
      dim_vector v = a->vector;
      for (int d = 0; d < kDimCount; ++d) {
        if (v.dim[d].index == 0) continue;
        // The index is only valid in source. If target gained a finer unit ahead of cm, cm moves
        // from 2 to 3, and the name is what links the two.
        const system_unit* from = unit_by_index(source, d, v.dim[d].index);
        const system_unit* to = from != nullptr ? find_system_unit(target, d, from->name) : nullptr;
        if (to == nullptr) er_panic("copy_uenv2(1)");
        v.dim[d].index = static_cast<std::uint16_t>(to->index);
      }
      // An alias whose name or vector target already holds is skipped, so target's own entries
      // win.
      new_ua(target, v, a->name);
    }
  }
}

void gc_uenv(void* block) {
  auto* ue = static_cast<uenv*>(block);
  // A false result from mem_mark ends the walk here. The next link is not followed; gc_unit walks
  // that list.
  if (ue == nullptr || !mem_mark(ue)) return;
  if (ue->name != nullptr) gc_text(ue->name);
  // Walking by_name reaches every alias, because link_alias enters each one in both tables.
  for (const unit_alias* bucket : ue->by_name) {
    for (const unit_alias* a = bucket; a != nullptr; a = a->next_by_name) {
      mem_mark(a);
      gc_text(a->name);
    }
  }
  for (int d = 0; d < kDimCount; ++d) {
    for (const system_unit* u = ue->units[d]; u != nullptr; u = u->next) {
      mem_mark(u);
      gc_text(u->name);
    }
    if (ue->index_table[d] != nullptr) mem_mark(ue->index_table[d]);
  }
}
