// A scroller over a QScrollArea: its one child lives in an inner widget
// (the placard) whose size is the scrollable area, wanted by the program
// per direction or following the child's needs.
#pragma once

#include "toolkit/layout.h"
#include "toolkit/vobject.h"

class QScrollArea;

// Attribute bits of a scroll view.
enum : std::uint32_t { VSCROLL_NO_HBAR = 0x2, VSCROLL_NO_VBAR = 0x20 };

class VScrollView : public VObject, public VScrollArea {
 public:
  long get_type() const override { return VT_SCROLL_VIEW; }
  int max_children() const override { return 1; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  VExError add_child_do(VObject*) override { return {}; }
  void remove_child_do(VObject*) override {}
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  static VObject* internal_new() { return new VScrollView; }

  // Per direction the larger of the placard's size and the wanted size.
  VSize get_internal_size_cur() override;
  VSize wanted_internal_size() override { return wanted_; }
  // Each component but -1 replaces the wanted size, which is then applied.
  virtual void set_internal_size(VSize size);
  void set_internal_size_do(VSize size) override;

  QScrollArea* scroller() const { return scroller_; }
  // The scrollable area's size as last applied.
  VSize image_size() const { return image_; }

 private:
  // The scroller without its bars.
  VSize frame_size() const;
  VSize image_;
  QScrollArea* scroller_ = nullptr;
  VSize wanted_;
};
