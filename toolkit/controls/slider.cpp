/*
 * Translates between values in the caller's units and the step positions of a horizontal QSlider.
 * create_do checks and keeps the minimum, maximum and step, which the other methods then rely on
 * for their arithmetic. set_status turns a value into a position and get_status turns the position
 * back, so a value between two steps does not come back unchanged.
 */
#include "toolkit/controls/slider.h"

#include "toolkit/controls/control_pane.h"
#include "toolkit/layout.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/pane/v_reflector.h"

#include <QSlider>

#include <algorithm>
#include <cstdint>

// Null when there is no pane or the pane is not a QSlider, so callers test the result.
QSlider* VSlider::control() const { return qobject_cast<QSlider*>(static_cast<QWidget*>(info)); }

// The difference is taken in 64 bits because it can exceed 32: from INT32_MIN to INT32_MAX by 1 is
// 4294967295, cut to INT32_MAX. A remainder is dropped: 0 to 10 by 3 gives 3 steps, so the last
// position stands for 9.
int VSlider::steps() const {
  return static_cast<int>(std::min<std::int64_t>((static_cast<std::int64_t>(maximum_) - minimum_) / step_, INT32_MAX));
}

// 14 steps give 15 marks, one for each position, while 15 steps or more give a fixed 11.
int VSlider::tick_count() const { return steps() < 15 ? steps() + 1 : 11; }

VExError VSlider::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  QSlider* slider = control();
  VExError r = v_pane_get_status(this, slider, out, flags & ~VSF_VALUE);
  // With a minimum of 10 and a step of 5, position 3 reads as 3 * 5 + 10 = 25.
  if ((flags & VSF_VALUE) && slider != nullptr) out->value = static_cast<std::int32_t>(static_cast<std::int64_t>(slider->value()) * step_ + minimum_);
  unlock(this);
  return r;
}

VExError VSlider::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  QSlider* slider = control();
  VExError r = v_control_set_status(this, slider, in, flags);
  if ((flags & VSF_VALUE) && slider != nullptr) {
    // Toward zero; the control keeps the result in its range.
    std::int64_t position = (static_cast<std::int64_t>(in->value) - minimum_) / step_;
    // Clamped before the cast, which could otherwise wrap a far too large position to a negative
    // one. With a minimum of 0 and a step of 3, a value of 7 becomes position 2 and reads back as
    // 6.
    slider->setValue(static_cast<int>(std::clamp<std::int64_t>(position, INT32_MIN, INT32_MAX)));
  }
  if (flags & VSF_CALC_MIN) min_size = {kSliderMinWidth, kSliderMinHeight};
  r.flags &= ~(VSF_CALC_MIN | VSF_LAYOUT);
  unlock(this);
  if (r.code == 0 && (flags & VSF_VISIBLE)) VLayout::mark(this);
  return r;
}

void VSlider::redraw(s_rect* rect) { v_redraw_pane(this, rect); }

VExError VSlider::create_do(const VObjectStatus*, std::uint32_t flags, VObject* host, void* arg) {
  if (arg == nullptr) return v_control_refuse_creation(this, flags);
  const auto* given = static_cast<const VSliderArg*>(arg);
  // Checked before the members are written, so a refused slider keeps its default step of 1 and
  // steps() cannot divide by 0.
  if (given->step <= 0 || given->minimum > given->maximum) return v_control_refuse_creation(this, flags);
  minimum_ = given->minimum;
  maximum_ = given->maximum;
  step_ = given->step;
  QWidget* host_pane = v_control_host_pane(host);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(0, steps());
  slider->setValue(0);
  slider->setTracking(true);
  slider->setTickPosition(QSlider::TicksBelow);
  // 11 marks over a long range: one every tenth of it.
  slider->setTickInterval(steps() < 15 ? 1 : std::max(steps() / 10, 1));
  v_install_pane(this, slider, host_pane);
  // Connected once the range and the starting position are set, so the setup itself is not
  // reported as a change.
  v_reflect_value(this, slider, &QSlider::valueChanged);
  return host->add_child_do(this);
}

VExError VSlider::destroy_do(VObject* host) { return v_pane_detach(this, host); }
