/*
 * Makes a composite answer as one object by passing status requests on to its base object, under
 * the composite's own object lock. Parent and id are read from the composite itself, and
 * set_status writes its own fields before the base object's. The recursive lock is an owner and a
 * depth count guarded by VMacro_lock, so init_VMacro must run before the first _vm_lock.
 */
#include "toolkit/macro/vmacro.h"

#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"

SEM* VMacro_lock = nullptr;

void init_VMacro() {
  if (VMacro_lock == nullptr) i_new_lock(&VMacro_lock, kVMacroLockNumber);
}

VExError VMacro::get_status(VObjectStatus* out, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  // Its place in the tree and its id are the composite's own.
  std::uint32_t own = flags & (VSF_PARENT | VSF_ID);
  if (own != 0) VObject::get_status(out, own);
  std::uint32_t rest = flags & ~own;
  VExError r{};
  if (rest != 0) {
    VObject* base = base_object();
    r = base != nullptr ? base->get_status(out, rest) : VObject::get_status(out, rest);
  }
  unlock(this);
  return {r.code, r.flags & rest, r.detail};
}

VExError VMacro::set_status(const VObjectStatus* in, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  VObject::set_status(in, flags);  // its own fields follow; the answer is the base object's
  VObject* base = base_object();
  VExError r = base != nullptr ? base->set_status(in, flags) : VExError{};
  unlock(this);
  return r;
}

void VMacro::_vm_lock(const char* file, int line) {
  int previous = push_pri(5);
  i_lock_task(VMacro_lock);
  // Sleeping gives up VMacro_lock, so it is taken again and the owner checked anew after each
  // wakeup.
  while (vm_owner != nullptr && vm_owner != get_tid()) {
    i_sleep_task(&vm_count, VMacro_lock);
    i_lock_task(VMacro_lock);
  }
  // Saved at the outermost take only; a nested one would record the raised priority.
  if (vm_count == 0) vm_priority = previous;
  vm_file = file;
  vm_line = line;
  vm_owner = get_tid();
  ++vm_count;
  i_unlock_task(VMacro_lock, "VMacro_lock");
}

void VMacro::_vm_unlock() {
  i_lock_task(VMacro_lock);
  if (vm_owner != get_tid() || vm_count <= 0) er_panic("vm_lock");
  if (--vm_count == 0) {
    vm_owner = nullptr;
    wakeup_task(&vm_count);
    // Read before the unlock, since the next owner overwrites vm_priority.
    int priority = vm_priority;
    i_unlock_task(VMacro_lock, "VMacro_lock");
    change_pri(nullptr, priority);
    return;
  }
  i_unlock_task(VMacro_lock, "VMacro_lock");
}
