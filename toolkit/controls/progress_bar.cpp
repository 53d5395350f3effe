/*
 * Shows an object's value on a Qt progress bar. The bar's range doubles as the mode: set_status
 * makes it 0 to 0 for busy and 0 to 100 otherwise, and indeterminate reads it back, so no separate
 * flag has to be kept in step. Creation installs the widget that the other calls fetch through
 * control.
 */
#include "toolkit/controls/progress_bar.h"

#include "toolkit/controls/control_pane.h"
#include "toolkit/layout.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"

#include <QProgressBar>

#include <algorithm>

namespace {
constexpr std::uint32_t kProgressRelayoutFlags = VSF_VISIBLE | VSF_ALIGN | VSF_PADDING;
static_assert(kProgressRelayoutFlags == 0x6200);
constexpr int kProgressMax = 100;
}  // namespace

QProgressBar* VProgressBar::control() const { return qobject_cast<QProgressBar*>(static_cast<QWidget*>(info)); }

bool VProgressBar::indeterminate() const {
  QProgressBar* bar = control();
  return bar != nullptr && bar->minimum() == 0 && bar->maximum() == 0;
}

VExError VProgressBar::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  VExError r = v_pane_get_status(this, control(), out, flags);
  unlock(this);
  return r;
}

VExError VProgressBar::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  QProgressBar* bar = control();
  VExError r = v_control_set_status(this, bar, in, flags);
  if ((flags & VSF_VALUE) && bar != nullptr) {
    // A range of 0 to 0 is Qt's busy bar.
    if (in->value < 0) {
      bar->setRange(0, 0);
    } else {
      // The range is set again for each value because the bar may have been busy. A value of 250
      // is cut to 100, since Qt ignores one above the maximum and the old progress would stay.
      bar->setRange(0, kProgressMax);
      bar->setValue(std::min(in->value, kProgressMax));
    }
    r.flags &= ~VSF_VALUE;
  }
  // A bar has no children to measure or place, so both requests count as done.
  r.flags &= ~(VSF_CALC_MIN | VSF_LAYOUT);
  unlock(this);
  if (r.code == 0 && (flags & kProgressRelayoutFlags)) VLayout::mark(this);
  return r;
}

void VProgressBar::redraw(s_rect* rect) { v_redraw_pane(this, rect); }

VExError VProgressBar::create_do(const VObjectStatus*, std::uint32_t, VObject* host, void*) {
  min_size = {40, 10};
  QWidget* host_pane = v_control_host_pane(host);
  auto* bar = new QProgressBar;
  bar->setRange(0, kProgressMax);
  bar->setValue(0);
  bar->setTextVisible(false);
  v_install_pane(this, bar, host_pane);
  return host->add_child_do(this);
}

VExError VProgressBar::destroy_do(VObject* host) { return v_pane_detach(this, host); }
