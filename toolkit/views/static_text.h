// A label: the descriptor in its writing style and size on a Qt label. The
// label keeps the height of its text while the object takes the size its
// cell gives it, so the text sits vertically centred in the cell.
#pragma once

#include "toolkit/vobject.h"

class VStaticText : public VObject {
 public:
  long get_type() const override { return VT_STATIC_TEXT; }
  int max_children() const override { return 0; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  static VObject* internal_new() { return new VStaticText; }
};
