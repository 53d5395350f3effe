// The list of named unit environments, which `UnitSystem` forms register
// and later forms inherit from by name. Guarded by the unit lock.
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/units/units.h"

SEM* unit_lock = nullptr;
uenv* ue_name_list = nullptr;

namespace {

// Tests run without the start-up code; the lock exists once init_unit ran.
void lock_units() {
  if (unit_lock != nullptr) i_lock_task(unit_lock);
}
void unlock_units() {
  if (unit_lock != nullptr) i_unlock_task(unit_lock, "unit_lock");
}

// Unlinks the first environment of that name; the caller holds the lock.
void unlink_name(const l_char* name) {
  for (uenv** link = &ue_name_list; *link != nullptr; link = &(*link)->next) {
    if ((*link)->name != nullptr && l_strcmp((*link)->name, name) == 0) {
      uenv* found = *link;
      *link = found->next;
      found->next = nullptr;
      return;
    }
  }
}

void unlink_same(const uenv* ue) {
  for (uenv** link = &ue_name_list; *link != nullptr; link = &(*link)->next) {
    if (*link == ue) {
      *link = ue->next;
      return;
    }
  }
}

}  // namespace

uenv* search_uenv_name(const l_char* name) {
  if (name == nullptr) return nullptr;
  lock_units();
  uenv* found = nullptr;
  for (uenv* ue = ue_name_list; ue != nullptr; ue = ue->next) {
    if (ue->name != nullptr && l_strcmp(ue->name, name) == 0) {
      found = ue;
      break;
    }
  }
  unlock_units();
  return found;
}

void set_uenv_name(uenv* ue, const l_char* name) {
  if (ue == nullptr || name == nullptr) return;
  // The copy is made before the lock is taken: allocation may wait for the
  // heap lock, and the environment is the caller's (rooted) until linked.
  GcScope scope("set_uenv_name");
  l_char* copy = heap_copy_lstr(name);
  lock_units();
  if (ue->name != nullptr) unlink_name(ue->name);
  // Another environment may have carried the old name first; the list must
  // hold this one at most once.
  unlink_same(ue);
  ue->name = copy;
  ue->next = ue_name_list;
  ue_name_list = ue;
  unlock_units();
}

void del_uenv_name(const l_char* name) {
  if (name == nullptr) return;
  lock_units();
  unlink_name(name);
  unlock_units();
}

void gc_unit() {
  for (uenv* ue = ue_name_list; ue != nullptr; ue = ue->next) gc_uenv(ue);
}
