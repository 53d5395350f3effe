// Rows and columns: plain Qt panes that hold their children's panes and lay
// them out with the shared row and column routine. They raise no events.
#pragma once

#include "toolkit/vobject.h"

class QWidget;

// A plain view for a container, in the host's pane: pane id = the object's
// id, 0 x 0 at (0, 0), visible and enabled. Stops the program when the
// host has no pane.
QWidget* make_LView(const VObjectStatus* status, VObject* object, QWidget* host_pane);

class VAlignView : public VObject {
 public:
  long get_type() const override { return VT_ALIGN_VIEW; }
  int max_children() const override { return 0x7fffffff; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  // Moves a child so that `position` others come before it; beyond the end
  // or negative: last. -1005 destroyed, -1003 not a child, else 0.
  virtual VError reorder_child(VObject* child, int position);

  bool vertical() const { return get_type() == VT_VALIGN_VIEW; }
};

class VHAlignView : public VAlignView {
 public:
  long get_type() const override { return VT_HALIGN_VIEW; }
  static VObject* internal_new() { return new VHAlignView; }
};

class VVAlignView : public VAlignView {
 public:
  long get_type() const override { return VT_VALIGN_VIEW; }
  static VObject* internal_new() { return new VVAlignView; }
};
