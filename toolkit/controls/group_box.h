// A titled frame around one child over a QGroupBox: the descriptor is the
// title, and the layout keeps room for the border and the title line.
// Attribute 0 at creation makes a primary box, any other a secondary
// (flat) one.
#pragma once

#include "toolkit/layout.h"
#include "toolkit/vobject.h"

class QGroupBox;

constexpr std::int16_t kGroupInset = 3;
constexpr std::int16_t kGroupTitleInset = 16;

class VGroupBox : public VObject {
 public:
  long get_type() const override { return VT_GROUP_BOX; }
  int max_children() const override { return 1; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  VExError add_child_do(VObject*) override { return {}; }
  void remove_child_do(VObject*) override {}
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  static VObject* internal_new() { return new VGroupBox; }

  QGroupBox* box() const;
  bool secondary() const { return secondary_; }

 private:
  void layout(VLayout& layout, bool calc_min);
  bool secondary_ = false;
};
