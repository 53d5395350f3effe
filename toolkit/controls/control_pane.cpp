/*
 * Gives the controls their common steps for creation, status and locking, so that each adds only
 * what is its own.
 */
#include "toolkit/controls/control_pane.h"

#include "runtime/system/panic.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"

#include <QWidget>

QWidget* v_control_host_pane(VObject* host) {
  QWidget* host_pane = v_pane_of(host);
  if (host_pane == nullptr) er_panic("non-LView object cannot be parent");
  return host_pane;
}

VExError v_control_set_status(VObject* obj, QWidget* control, const VObjectStatus* in, std::uint32_t flags) {
  VExError r{0, flags, 0};
  if (control != nullptr) v_set_status_standard(r, in, flags, obj, control);
  std::uint32_t actions = flags & (VSF_CALC_MIN | VSF_LAYOUT);
  // The qualified name is needed: a virtual call would return to the control's own set_status,
  // which calls this function, without end.
  VExError stored = obj->VObject::set_status(in, flags & ~actions);
  return v_merge_stored_status(r, stored, actions);
}

VExError v_control_refuse_creation(VObject* obj, std::uint32_t flags) {
  if (obj->parent != nullptr) obj->parent->remove_child(obj);
  obj->v_zonbie_insert();
  return {VERR_INVALID_PARAM, flags, 0};
}

bool v_control_lock_alive(VObject* obj) {
  VOBJ_LOCK(obj);
  // Tested under the lock; a true answer leaves the object locked, and the caller must unlock it.
  if (obj->alive()) return true;
  VObject::unlock(obj);
  return false;
}
