/*
 * Wraps a Qt group frame so that it acts as a toolkit object with one child. Creation picks the
 * flat or the normal look and installs the widget as the object's pane. Later changes come through
 * set_status, which rebuilds the title, then measures, then places the child. Both of those passes
 * go through layout, so the room for border and title is the same in each. Flags that a step has
 * dealt with are cleared from the result.
 */
#include "toolkit/controls/group_box.h"

#include "toolkit/controls/control_pane.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"

#include <QGroupBox>

namespace {
constexpr std::uint32_t kTitleFlags = VSF_WS | VSF_FSIZE | VSF_DESC | VSF_VERTD;
constexpr std::uint32_t kGroupRelayoutFlags = VSF_VISIBLE | VSF_HOMOGEN | VSF_SPACING | VSF_ALIGN | VSF_PADDING;
}  // namespace

QGroupBox* VGroupBox::box() const { return qobject_cast<QGroupBox*>(static_cast<QWidget*>(info)); }

VExError VGroupBox::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  VExError r = v_pane_get_status(this, box(), out, flags);
  unlock(this);
  return r;
}

void VGroupBox::layout(VLayout& l, bool calc_min) {
  // A null or empty descriptor leaves 3 at the top as on the other sides. With a title the top
  // takes 16, so the insets use 19 of the height and 6 of the width.
  bool titled = descriptor != nullptr && descriptor[0] != 0;
  l.inset_lt = {kGroupInset, titled ? kGroupTitleInset : kGroupInset};
  l.inset_rb = {kGroupInset, kGroupInset};
  layout_in_frame(l, this, calc_min, 0);
}

VExError VGroupBox::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  QGroupBox* frame = box();
  VExError r = v_control_set_status(this, frame, in, flags);
  if ((flags & kTitleFlags) && frame != nullptr) {
    VSize text_size;
    v_set_descriptor(frame, descriptor, ws, fsize, vert_desc != 0, &text_size);
    const l_char* shown = vert_desc ? v_make_vert_desc(descriptor) : descriptor;
    std::string bytes = mac_string(shown, kPaneTextLimit + 1);
    if (bytes.size() > static_cast<std::size_t>(kPaneTextLimit)) bytes.resize(kPaneTextLimit);
    v_nl2rt(bytes);
    frame->setTitle(v_shown_text(bytes));
    min_size = text_size;
    r.flags &= ~kTitleFlags;
  }
  std::uint32_t actions = flags & (VSF_CALC_MIN | VSF_LAYOUT);
  // The child measures itself before the frame does. When a title change comes in the same call,
  // this need replaces the title's size put in min_size above.
  if (actions & VSF_CALC_MIN) {
    if (children != nullptr) children->object->set_status(nullptr, VSF_CALC_MIN);
    VLayout measure;
    layout(measure, true);
    min_size = measure.need;
  }
  if (actions & VSF_LAYOUT) {
    VLayout place;
    layout(place, false);
    do_layout(place, this);
  }
  r.flags &= ~actions;
  unlock(this);
  if (r.code == 0 && (flags & kGroupRelayoutFlags)) VLayout::mark(this);
  return r;
}

void VGroupBox::redraw(s_rect* rect) { v_redraw_pane(this, rect); }

VExError VGroupBox::create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void*) {
  // Without VSF_ATTR or without a status the attribute counts as 0, which gives the primary look.
  std::uint32_t attribute = (flags & VSF_ATTR) && status != nullptr ? status->attr : 0;
  secondary_ = attribute != 0;
  QWidget* host_pane = v_control_host_pane(host);
  auto* frame = new QGroupBox;
  frame->setFlat(secondary_);
  v_install_pane(this, frame, host_pane);
  return host->add_child_do(this);
}

VExError VGroupBox::destroy_do(VObject* host) { return v_pane_detach(this, host); }
