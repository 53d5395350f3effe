/*
 * Draws a separator as a 1-pixel QFrame and fits it into the cell the layout gives it. Either
 * create_do makes the line through make_LSeparatorLine and then joins the host. After that
 * set_status carries each change to both the line widget and the stored object, and get_status
 * reads size and position back from the object, not the widget. The widget is thinner than its
 * cell, so the two differ across the line.
 */
#include "toolkit/controls/separator.h"

#include "toolkit/controls/control_pane.h"
#include "toolkit/layout.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"

#include <QFrame>

#include <algorithm>

namespace {
// A change to one of these asks for a new layout at the end of set_status.
constexpr std::uint32_t kSeparatorRelayoutFlags = VSF_VISIBLE | VSF_HOMOGEN | VSF_SPACING | VSF_ALIGN | VSF_PADDING;
}  // namespace

QWidget* make_LSeparatorLine(const VObjectStatus*, VObject* object, QWidget* host_pane, bool vertical) {
  if (host_pane == nullptr) v_control_host_pane(nullptr);
  auto* line = new QFrame;
  line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setLineWidth(1);
  line->setForegroundRole(QPalette::Mid);
  line->setAttribute(Qt::WA_TransparentForMouseEvents);
  return v_install_pane(object, line, host_pane);
}

VExError VSeparator::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  // Size and position are the cell's, kept in the object.
  VExError r = v_pane_get_status(this, nullptr, out, flags & ~VSF_ENABLED);
  // The enabled state comes from the line itself. Without a line the flag goes back into r.flags
  // as not answered.
  if ((flags & VSF_ENABLED) && v_pane_of(this) != nullptr) out->enabled = v_pane_of(this)->isEnabled() ? 1 : 0;
  else r.flags |= flags & VSF_ENABLED;
  unlock(this);
  return r;
}

VExError VSeparator::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  QWidget* line = v_pane_of(this);
  VExError r{0, flags, 0};
  if (line != nullptr) {
    v_set_status_standard(r, in, flags & (VSF_ENABLED | VSF_VISIBLE), this, line);
    r.flags = flags & ~(VSF_ENABLED | VSF_VISIBLE);
  }
  // Compared before VObject::set_status stores the new position, since afterwards the two would be
  // equal.
  bool position_changed = (flags & VSF_POSITION) && in->position != position;
  if ((flags & VSF_SIZE) && line != nullptr) {
    // Only the length follows the new size, and the thickness stays at min_size. A horizontal line
    // given 200 by 20 with min_size.h of 1 becomes 200 by 1. Negative lengths count as 0.
    if (!vertical() && in->size.w != size.w) line->resize(std::max<int>(in->size.w, 0), std::max<int>(min_size.h, 0));
    if (vertical() && in->size.h != size.h) line->resize(std::max<int>(min_size.w, 0), std::max<int>(in->size.h, 0));
  }
  std::uint32_t actions = flags & (VSF_CALC_MIN | VSF_LAYOUT);
  VExError stored = VObject::set_status(in, flags & ~actions);
  r = v_merge_stored_status(r, stored, actions);
  // Uses the position and size as stored just above. In a cell 20 wide, a vertical line of minimum
  // width 1 moves (20 - 1) / 2 = 9 pixels right of the cell's left edge.
  if (position_changed && line != nullptr) {
    // Across the cell the line is centred, halved toward zero.
    if (vertical()) line->move(position.w + (size.w - min_size.w) / 2, position.h);
    else line->move(position.w, position.h + (size.h - min_size.h) / 2);
  }
  if (flags & VSF_CALC_MIN) min_size = {1, 1};
  r.flags &= ~(VSF_CALC_MIN | VSF_LAYOUT);
  unlock(this);
  // Asked for only after the lock is released, and not when an error was reported.
  if (r.code == 0 && (flags & kSeparatorRelayoutFlags)) VLayout::mark(this);
  return r;
}

void VSeparator::redraw(s_rect* rect) { v_redraw_pane(this, rect); }

VExError VSeparator::destroy_do(VObject* host) { return v_pane_detach(this, host); }

VExError VHSeparator::create_do(const VObjectStatus* status, std::uint32_t, VObject* host, void*) {
  make_LSeparatorLine(status, this, v_control_host_pane(host), false);
  return host->add_child_do(this);
}

VExError VVSeparator::create_do(const VObjectStatus* status, std::uint32_t, VObject* host, void*) {
  make_LSeparatorLine(status, this, v_control_host_pane(host), true);
  return host->add_child_do(this);
}
