// Horizontal and vertical separator lines: the line keeps its thickness
// (its minimum size across), is centred across the cell it is given and
// runs its whole length. Clicks go through it to whatever lies beneath.
#pragma once

#include "toolkit/vobject.h"

class QWidget;

// The line for a separator, in the host pane; stops the program when the
// host has none.
QWidget* make_LSeparatorLine(const VObjectStatus* status, VObject* object, QWidget* host_pane, bool vertical);

class VSeparator : public VObject {
 public:
  long get_type() const override { return VT_SEPARATOR; }
  int max_children() const override { return 0; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  VExError destroy_do(VObject* host) override;

  bool vertical() const { return get_type() == VT_VSEPARATOR; }
};

class VHSeparator : public VSeparator {
 public:
  long get_type() const override { return VT_HSEPARATOR; }
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  static VObject* internal_new() { return new VHSeparator; }
};

class VVSeparator : public VSeparator {
 public:
  long get_type() const override { return VT_VSEPARATOR; }
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  static VObject* internal_new() { return new VVSeparator; }
};
