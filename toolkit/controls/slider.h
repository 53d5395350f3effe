// A slider over a QSlider whose positions stand for minimum, minimum +
// step, ... up to the maximum; the object's value is in those units, the
// control counts steps from 0.
#pragma once

#include "toolkit/vobject.h"

class QSlider;

// The creation argument.
struct VSliderArg {
  std::int32_t minimum = 0;
  std::int32_t maximum = 100;
  std::int32_t step = 1;
};

constexpr std::int16_t kSliderMinWidth = 64;
constexpr std::int16_t kSliderMinHeight = 26;

class VSlider : public VObject {
 public:
  long get_type() const override { return VT_SLIDER; }
  int max_children() const override { return 0; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  // Refuses a missing argument, a step of 0 or less and a minimum above
  // the maximum: the step count divides by the step.
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  static VObject* internal_new() { return new VSlider; }

  QSlider* control() const;
  int steps() const;
  int tick_count() const;

 private:
  std::int32_t maximum_ = 0, minimum_ = 0, step_ = 1;
};
