/*
 * Answers status queries in two halves: the pane fills position, size and enabling and takes those
 * flags out of rest, then the object's base get_status fills what is left and the two results are
 * merged.
 */
#include "toolkit/pane/pane_status.h"

#include "toolkit/pane/v_pane.h"

#include <QWidget>

VExError v_pane_get_status(VObject* obj, QWidget* pane, VObjectStatus* out, std::uint32_t flags) {
  VExError pane_part{0, flags, 0};
  std::uint32_t rest = flags;
  if (pane != nullptr) v_get_status_standard(pane_part, out, &rest, pane);
  // The qualified call runs the base version even where a subclass overrides get_status, so an
  // override can call this function without recursing.
  return merge_VExError_vstatus_type(pane_part, obj->VObject::get_status(out, rest));
}

VExError v_pane_get_status_locked(VObject* obj, QWidget* pane, VObjectStatus* out, std::uint32_t flags) {
  VOBJ_LOCK(obj);
  if (!obj->alive()) {
    VObject::unlock(obj);
    return {VERR_DESTROYED, 0, 0};
  }
  VExError r = v_pane_get_status(obj, pane, out, flags);
  VObject::unlock(obj);
  return r;
}

VExError v_merge_stored_status(const VExError& pane_part, const VExError& stored, std::uint32_t also_taken) {
  if (stored.code != 0) return merge_VExError_vstatus_type(pane_part, stored);
  return VExError{0, pane_part.flags & (stored.flags | also_taken), 0};
}

VExError v_pane_detach(VObject* obj, VObject* host) {
  host->remove_child_do(obj);
  v_release_pane(obj);
  if (QWidget* host_pane = v_pane_of(host)) host_pane->update();
  return {};
}
