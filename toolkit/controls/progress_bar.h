// A horizontal progress bar over a QProgressBar: the value is the progress
// from 0 to 100, and a negative value shows the busy (indeterminate) bar.
#pragma once

#include "toolkit/vobject.h"

class QProgressBar;

class VProgressBar : public VObject {
 public:
  long get_type() const override { return VT_PROGRESS_BAR; }
  int max_children() const override { return 0; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  static VObject* internal_new() { return new VProgressBar; }

  QProgressBar* control() const;
  // True while the busy bar is shown.
  bool indeterminate() const;
};
