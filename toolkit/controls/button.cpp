/*
 * Carries status between button objects and their Qt buttons, and creates check boxes. A change is
 * stored in the object first, then the title is rebuilt from the stored fields, then the checked
 * state is set; the layout is marked last, after the object is unlocked.
 */
#include "toolkit/controls/button.h"

#include "toolkit/controls/control_pane.h"
#include "toolkit/layout.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/pane/v_reflector.h"

#include <QAbstractButton>
#include <QCheckBox>

namespace {
constexpr std::uint32_t kTitleFlags = VSF_WS | VSF_FSIZE | VSF_DESC | VSF_VERTD;
// A new title, visibility or place in the cell changes the window's layout.
constexpr std::uint32_t kButtonRelayoutFlags = VSF_DESC | VSF_VERTD | VSF_VISIBLE | VSF_ALIGN | VSF_PADDING;
static_assert(kButtonRelayoutFlags == 0x6380);
}  // namespace

QAbstractButton* VButton::control() const { return qobject_cast<QAbstractButton*>(static_cast<QWidget*>(info)); }

// Reads the object's own fields, not the caller's status, so it must run after they are stored.
// The size hint is asked for once the new title is in place.
void VButton::retitle() {
  QWidget* pane = v_pane_of(this);
  if (pane == nullptr) return;
  v_set_descriptor(pane, descriptor, ws, fsize, vert_desc != 0, nullptr);
  QSize best = pane->sizeHint();
  min_size = {static_cast<std::int16_t>(best.width()), static_cast<std::int16_t>(best.height())};
}

VExError VButton::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  VExError r = v_pane_get_status(this, v_pane_of(this), out, flags);
  unlock(this);
  return r;
}

VExError VButton::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  VExError r = v_control_set_status(this, v_pane_of(this), in, flags);
  if (flags & kTitleFlags) {
    retitle();
    // retitle has dealt with these, so they are taken out of the flags returned.
    r.flags &= ~kTitleFlags;
  }
  // The title set the minimum size already; there is nothing to lay out.
  r.flags &= ~(VSF_CALC_MIN | VSF_LAYOUT);
  unlock(this);
  return r;
}

void VButton::redraw(s_rect* rect) { v_redraw_pane(this, rect); }

VExError VButton::destroy_do(VObject* host) { return v_pane_detach(this, host); }

VExError VStateButton::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  // This locks and unlocks the same object again, inside the lock taken above, which keeps the
  // object held until the value is read. VSF_VALUE is left out because the answer comes from the
  // control itself, as 1 or 0.
  VExError r = VButton::get_status(out, flags & ~VSF_VALUE);
  if ((flags & VSF_VALUE) && control() != nullptr) out->value = control()->isChecked() ? 1 : 0;
  unlock(this);
  return r;
}

VExError VStateButton::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  VExError r = VButton::set_status(in, flags);
  // The control tells of the change itself, which raises the value event.
  if ((flags & VSF_VALUE) && control() != nullptr) control()->setChecked(in->value != 0);
  unlock(this);
  // A failed call or a change of value alone leaves the layout as it is.
  if (r.code == 0 && (flags & kButtonRelayoutFlags)) VLayout::mark(this);
  return r;
}

VExError VCheckBox::create_do(const VObjectStatus*, std::uint32_t, VObject* host, void*) {
  QWidget* host_pane = v_control_host_pane(host);
  auto* box = new QCheckBox;
  box->setChecked(false);
  v_install_pane(this, box, host_pane);
  // Qt emits toggled for setChecked as well as for clicks, but only when the state really changes.
  v_reflect_value(this, box, &QAbstractButton::toggled);
  return host->add_child_do(this);
}
