/*
 * Implements a container that arranges its children along one axis, chosen by vertical(). Status
 * changes go first to the pane, then to the stored status, and layout work runs last from the
 * result. Changes that affect geometry, and reordering of the child list, mark the view for a
 * later layout once the lock is released.
 */
#include "toolkit/views/align_view.h"

#include "runtime/system/panic.h"
#include "toolkit/layout.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/s_rect.h"

#include <QWidget>

namespace {
// The flags after which the window is laid out again.
constexpr std::uint32_t kAlignRelayoutFlags = VSF_VISIBLE | VSF_HOMOGEN | VSF_SPACING | VSF_ALIGN | VSF_PADDING;
static_assert(kAlignRelayoutFlags == 0x7a00);
}  // namespace

QWidget* make_LView(const VObjectStatus*, VObject* object, QWidget* host_pane) {
  if (host_pane == nullptr) er_panic("non-LView object cannot be parent");
  return v_install_pane(object, new QWidget, host_pane);
}

VExError VAlignView::get_status(VObjectStatus* out, std::uint32_t flags) {
  return v_pane_get_status_locked(this, v_pane_of(this), out, flags);
}

VExError VAlignView::set_status(const VObjectStatus* in, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  VExError r{0, flags, 0};
  if (QWidget* pane = v_pane_of(this)) v_set_status_standard(r, in, flags, this, pane);
  // These two bits are requests to act, not values to keep: they are held back from the stored
  // status, run after it is updated, and cleared from the result's flags.
  std::uint32_t actions = flags & (VSF_CALC_MIN | VSF_LAYOUT);
  VExError stored = VObject::set_status(in, flags & ~actions);
  r = v_merge_stored_status(r, stored);
  bool is_vertical = vertical();
  v_container_actions(this, actions, [this, is_vertical](VLayout& layout, bool calc_min) {
    layout_in_align_view(layout, this, is_vertical, calc_min);
  });
  r.flags &= ~(VSF_CALC_MIN | VSF_LAYOUT);
  unlock(this);
  if (r.code == 0 && (flags & kAlignRelayoutFlags)) VLayout::mark(this);
  return r;
}

void VAlignView::redraw(s_rect* rect) { v_redraw_pane(this, rect); }

VExError VAlignView::create_do(const VObjectStatus* status, std::uint32_t, VObject* host, void*) {
  make_LView(status, this, v_pane_of(host));
  return host->add_child_do(this);
}

VExError VAlignView::destroy_do(VObject* host) {
  host->remove_child_do(this);
  v_release_pane(this);
  if (QWidget* host_pane = v_pane_of(host)) host_pane->update();
  return {};
}

VError VAlignView::reorder_child(VObject* child, int position) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return VERR_DESTROYED;
  }
  // Walking by the address of each link lets the first child be unlinked like any other.
  VObjectList** link = &children;
  int place = 0;
  while (*link != nullptr && (*link)->object != child) link = &(*link)->next, ++place;
  if (*link == nullptr) {
    unlock(this);
    return VERR_NOT_FOUND;
  }
  if (place == position) {
    unlock(this);
    return 0;
  }
  VObjectList* node = *link;
  *link = node->next;
  VObjectList** at = &children;
  // A negative position means the end, as does one past the last child. Positions count after the
  // child is taken out: with A, B, C, moving A to 1 gives B, A, C.
  if (position < 0) position = 0x7fffffff;
  for (int i = 0; i < position && *at != nullptr; ++i) at = &(*at)->next;
  node->next = *at;
  *at = node;
  unlock(this);
  VLayout::mark(this);
  return 0;
}
