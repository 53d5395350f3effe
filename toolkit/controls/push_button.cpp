/*
 * Runs a push button whose widget is smaller than its object by kPushInsetW and kPushInsetH. Sizes
 * are converted on the way through: get_status adds the insets and set_status takes them off. The
 * default and cancel attributes also decide whether the button is on its window's key lists.
 * apply_key_lists brings those lists in line after an attribute change, and destroy_do takes the
 * button off them.
 */
#include "toolkit/controls/button.h"

#include "toolkit/controls/control_pane.h"
#include "toolkit/layout.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/pane/v_reflector.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"

#include <QPushButton>

#include <algorithm>

namespace {
constexpr std::uint32_t kTitleFlags = VSF_WS | VSF_FSIZE | VSF_DESC | VSF_VERTD;
constexpr std::uint32_t kButtonRelayoutFlags = VSF_DESC | VSF_VERTD | VSF_VISIBLE | VSF_ALIGN | VSF_PADDING;

bool listed(const std::vector<QPointer<QPushButton>>& list, QPushButton* button) {
  return std::find(list.begin(), list.end(), button) != list.end();
}
}  // namespace

VExError VPushButton::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  VExError r = VButton::get_status(out, flags);
  // The control is drawn inside the object's area.
  if (flags & VSF_SIZE) {
    out->size.w = static_cast<std::int16_t>(out->size.w + kPushInsetW);
    out->size.h = static_cast<std::int16_t>(out->size.h + kPushInsetH);
  }
  unlock(this);
  return r;
}

VExError VPushButton::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  auto* button = static_cast<QPushButton*>(control());
  // VSF_SIZE is held back from the base class because the widget and the object need different
  // sizes, both set below.
  VExError r = VButton::set_status(in, flags & ~VSF_SIZE);
  if (flags & VSF_SIZE) {
    if (button != nullptr)
      button->resize(std::max(in->size.w - kPushInsetW, 0), std::max(in->size.h - kPushInsetH, 0));
    // The object is given the full size, while the widget got the reduced one, held at 0 when the
    // insets are larger than the area.
    VExError stored = VObject::set_status(in, VSF_SIZE);
    if (stored.code != 0) r = merge_VExError_vstatus_type(r, stored);
  }
  // Only a title change adds the insets to the minimum. Adding them on other changes too would let
  // it grow with each call.
  if (flags & kTitleFlags) {
    min_size.w = static_cast<std::int16_t>(min_size.w + kPushInsetW);
    min_size.h = static_cast<std::int16_t>(min_size.h + kPushInsetH);
  }
  if (flags & VSF_ATTR) apply_key_lists(in->attr);
  unlock(this);
  if (r.code == 0 && (flags & kButtonRelayoutFlags)) VLayout::mark(this);
  return r;
}

void VPushButton::apply_key_lists(std::uint32_t new_attr) {
  auto* button = static_cast<QPushButton*>(control());
  if (button == nullptr) return;
  CWindow* window = v_window_of_pane(button);
  // Qt's own default mark needs no toolkit window, so it is set before the window is checked; the
  // key lists belong to the window.
  button->setDefault((new_attr & VBUTTON_DEFAULT) != 0);
  if (window == nullptr) return;
  // An attribute bit that is off asks for removal each time, but adding looks at the list first,
  // so setting the same attribute twice does not enter the button twice.
  if (!(new_attr & VBUTTON_DEFAULT)) RemoveDefaultButton(button, button);
  else if (!listed(window->default_buttons, button)) AddDefaultButton(button, button);
  if (!(new_attr & VBUTTON_CANCEL)) RemoveCancelButton(button, button);
  else if (!listed(window->cancel_buttons, button)) AddCancelButton(button, button);
}

VExError VPushButton::create_do(const VObjectStatus*, std::uint32_t, VObject* host, void*) {
  QWidget* host_pane = v_control_host_pane(host);
  auto* button = new QPushButton;
  // Return goes to the window's default list, never to whichever button
  // happens to have the focus.
  button->setAutoDefault(false);
  v_install_pane(this, button, host_pane);
  v_reflect_value(this, button, &QAbstractButton::clicked);
  return host->add_child_do(this);
}

VExError VPushButton::destroy_do(VObject* host) {
  // Off the key lists before the control goes.
  if (auto* button = static_cast<QPushButton*>(control())) {
    if (attr & VBUTTON_DEFAULT) RemoveDefaultButton(button, button);
    if (attr & VBUTTON_CANCEL) RemoveCancelButton(button, button);
  }
  return VButton::destroy_do(host);
}
